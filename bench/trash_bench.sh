#!/usr/bin/env bash
# Prints the time the trash emptier takes for a trash of 100,000 small files and for one
# tree 10,000 directories deep, beside `rm -rf` of the same trees built the same way in
# the same run, and the ratio (goal: within 1.5 times rm -rf). The trees are made in a
# fresh directory under $TMPDIR (or /tmp, or --dir BASE) and removed afterwards.
#
# Usage: bench/trash_bench.sh [PATH-TO-BUILT-trash_bench] [--rounds N] [--dir BASE]
# Without a binary, builds one with $CXX (default c++) from the sources, optimised.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -gt 0 ] && [ -x "$1" ] && [ ! -d "$1" ]; then
  bin=$1
  shift
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  src=$root/src/actions/linux
  "${CXX:-c++}" -std=c++20 -O2 -DNDEBUG -I "$src" "$root/bench/trash/trash_bench.cpp" \
    "$src/mount_table.cpp" "$src/trash_emptier.cpp" "$src/trash_locations.cpp" \
    "$src/trash_report.cpp" "$src/tree_remover.cpp" -o "$out/trash_bench"
  bin=$out/trash_bench
fi
"$bin" "$@"
