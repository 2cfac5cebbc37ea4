#!/usr/bin/env bash
# Prints the time the trash emptier takes, run in a child process as the program runs it,
# beside `rm -rf` and trash-cli's `trash-empty --trash-dir` of the same trees built the same
# way in the same run, and the ratios to rm -rf (goal: at or under 1.00x): 100,000 small
# files, a chain of directories 10,000 deep, 1,000 directories of 100 files. The trees are
# made in a fresh directory under $TMPDIR (or /tmp, or --dir BASE) and removed afterwards;
# trash-empty is pointed at each tree only, with HOME and XDG_DATA_HOME set to that
# directory, so no trash of this machine is touched. Installs Debian's trash-cli when it
# is missing and apt-get can be used (root, or sudo).
#
# Usage: bench/trash_bench.sh [PATH-TO-BUILT-trash_bench] [--rounds N] [--dir BASE] [--verbose]
# Without a binary, builds one with $CXX (default c++) from the sources, optimised.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

if ! command -v trash-empty >/dev/null 2>&1 && command -v apt-get >/dev/null 2>&1; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
  echo "trash_bench: installing trash-cli" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    trash-cli >/dev/null 2>&1 || echo "trash_bench: could not install trash-cli" >&2
fi

if [ $# -gt 0 ] && [ -x "$1" ] && [ ! -d "$1" ]; then
  bin=$1
  shift
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
  src=$root/src/actions/linux
  "${CXX:-c++}" -std=c++20 -O2 -DNDEBUG -I "$src" -I "$src/internal" \
    "$root/bench/trash/trash_bench.cpp" \
    "$src/mount_table.cpp" "$src/trash_emptier.cpp" "$src/trash_locations.cpp" \
    "$src/trash_report.cpp" "$src/tree_remover.cpp" -o "$out/trash_bench"
  bin=$out/trash_bench
fi
trash_empty=$(command -v trash-empty || echo /usr/bin/trash-empty)
"$bin" --trash-empty "$trash_empty" "$@"
