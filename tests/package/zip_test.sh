#!/usr/bin/env bash
# shellcheck disable=SC2016,SC2034,SC2317  # conditions are quoted, check runs them later
# zip_test.sh BUILD_DIR
#
# Makes the Windows zip from BUILD_DIR (a windows build) as scripts/package does (cpack), or
# takes the one KAMDOL_PACKAGE_ZIP names, unpacks it into a temporary folder and checks what a user gets: kamdol.exe, the licence
# and the readme, nothing else; and, read from the executable's resources with wrestool,
# the icon at every size Windows asks for, 32 bits each, the largest one PNG-compressed; and,
# from its headers, that Windows loads it at a random address of the whole 64-bit space
# with its data not executable, that it needs Windows' own DLLs only, and that it was
# built with the stack protector and carries no debug information, which stays in the
# build's kamdol.exe.debug.
set -uo pipefail
build=$1

# shellcheck source=../e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
need cpack unzip wrestool icotool x86_64-w64-mingw32-objdump x86_64-w64-mingw32-nm

icon_sizes="16 20 24 32 40 48 64 256"

work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-zip.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT

shopt -s nullglob
if [ -n "${KAMDOL_PACKAGE_ZIP:-}" ]; then
  zips=("$KAMDOL_PACKAGE_ZIP")
elif (cd "$build" && cpack -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1); then
  zips=("$work"/out/*.zip)
else
  cat "$work/cpack.log"
  fail "cpack made no zip"
  check_exit
fi
shopt -u nullglob
expect_equal "one zip" "${#zips[@]}" 1
[ "${#zips[@]}" -eq 1 ] || check_exit
zip=${zips[0]}
check "named for the version and the platform" '[[ $(basename "$zip") =~ ^kamdol-[0-9.]+-windows-x64\.zip$ ]]'

expect_equal "what the zip holds" "$(unzip -Z1 "$zip" | sort | tr '\n' ' ')" \
  "LICENSE.txt README.txt kamdol.exe "
unzip -q "$zip" -d "$work/unpacked"
exe=$work/unpacked/kamdol.exe
source_dir=$(dirname "${BASH_SOURCE[0]}")/../..
check "the licence is the project's" 'cmp -s "$work/unpacked/LICENSE.txt" "$source_dir/LICENSE"'
check "the readme says how to run it" 'grep -q "kamdol.exe \[SECONDS\] \[T\]" "$work/unpacked/README.txt"'

# The icon group Explorer and the taskbar pick from: one 32-bit image for each size.
wrestool -x -t 14 -o "$work/group.ico" "$exe" 2>"$work/wrestool.err"
sizes=$(icotool -l "$work/group.ico" 2>&1 |
  sed -n 's/^--icon .*--width=\([0-9]*\) --height=\([0-9]*\) --bit-depth=\([0-9]*\).*$/\1x\2x\3/p' |
  sort -n | tr '\n' ' ')
wanted=$(for size in $icon_sizes; do printf '%sx%sx32 ' "$size" "$size"; done)
expect_equal "the executable's icon sizes" "$sizes" "$wanted"

# The 256-pixel image is stored as a PNG (the others as bitmaps, which Windows XP reads too):
# the icon resources that start with the PNG signature, by the width in their header.
png_widths=
for name in $(wrestool -l -t 3 "$exe" | sed -n 's/^--type=3 --name=\([0-9]*\) .*$/\1/p'); do
  wrestool -x --raw -t 3 -n "$name" -o "$work/icon-$name" "$exe"
  if [ "$(head -c 8 "$work/icon-$name" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ]; then
    png_widths+="$(od -An -tu1 -j 16 -N 4 "$work/icon-$name" |
      awk '{ print $1 * 16777216 + $2 * 65536 + $3 * 256 + $4 }') "
  fi
done
expect_equal "PNG-compressed icon images, by width" "$png_widths" "256 "

# --- the release build's hardening ------------------------------------------------------
headers=$(x86_64-w64-mingw32-objdump -p "$exe")
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
  check "DLL characteristics: $flag" 'grep -qE "^[[:space:]]+$flag$" <<<"$headers"'
done
# Windows' own DLLs only, each of them on every Windows this runs on: no compiler runtime
# (libgcc, libstdc++, libwinpthread, libssp) beside the executable.
system_dlls=" ADVAPI32 COMCTL32 DWMAPI GDI32 IMM32 KERNEL32 MSVCRT OLE32 OLEAUT32 POWRPROF SHELL32
  SHLWAPI USER32 UXTHEME WTSAPI32 "
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'a-z' 'A-Z' | sort)
check "imports some DLLs" '[ -n "$imports" ]'
for dll in $imports; do
  check "imports $dll, one of Windows' own" '[[ $system_dlls == *[[:space:]]${dll%.DLL}[[:space:]]* ]]'
done
# The section list read, and no debug section in it.
no_debug_sections() {
  local sections
  sections=$(x86_64-w64-mingw32-objdump -h "$1") && grep -q " \.text " <<<"$sections" &&
    ! grep -q " \.debug_" <<<"$sections"
}
check "no debug information in the shipped executable" 'no_debug_sections "$exe"'
# The zip's copy is stripped of its symbols; the build's, which CPack stripped, still has
# them, and its debug file beside it.
built=$build/bin/kamdol.exe
stack_protected() {
  local symbols
  symbols=$(x86_64-w64-mingw32-nm "$1") && grep -qE " T __stack_chk_fail$" <<<"$symbols" &&
    grep -qE " __stack_chk_guard$" <<<"$symbols"
}
has_debug_info() {
  local sections
  sections=$(x86_64-w64-mingw32-objdump -h "$1") && grep -q " \.debug_info " <<<"$sections"
}
check "built with the stack protector" 'stack_protected "$built"'
check "the debug information in bin/kamdol.exe.debug" 'has_debug_info "$built.debug"'

check_exit
