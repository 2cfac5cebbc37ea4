#!/usr/bin/env bash
# refusal_test.sh HARNESS RECORDER_EXE PROBE_EXE
#
# A shutdown or restart that Windows refuses leaves one OutputDebugStringW line, and one
# that it accepts leaves none. Wine grants every request, so here the refusal is made: after
# the accepted runs, the prefix's wineboot.exe (which Wine's ExitWindowsEx starts) is
# replaced by a file that is no program, and ExitWindowsEx returns 0. Wine shows the debug
# strings as "warn:seh:OutputDebugStringA" lines on standard error.
set -uo pipefail

harness=$1
recorder=$2
probe=$3

# shellcheck source-path=SCRIPTDIR source=wine_harness.sh
source "$harness"
KAMDOL_CHECK_LABEL=refusal

wine_harness_start "$recorder" || exit 1

# The program's debug lines in a run's standard error, one a line.
debug_lines() {  # OPERATION
  WINEDEBUG=warn+seh wine_harness_run "$probe" "$1" >"$WINE_HARNESS_ROOT/out" \
    2>"$WINE_HARNESS_ROOT/err"
  grep -a 'warn:seh:OutputDebugStringA "kamdol: ' "$WINE_HARNESS_ROOT/err" |
    sed -E 's/^.*OutputDebugStringA "(.*)\\n"$/\1/'
}

for operation in shutdown restart; do
  expect_equal "$operation accepted: no line" "$(debug_lines "$operation")" ""
done
check "the recorder saw both requests" \
  '[ "$(wine_harness_take_wineboot_calls | wc -l)" -eq 2 ]'

system32=$WINEPREFIX/drive_c/windows/system32
printf 'not a program\n' >"$system32/wineboot.exe"
if [ -f "$WINEPREFIX/drive_c/windows/syswow64/wineboot.exe" ]; then
  printf 'not a program\n' >"$WINEPREFIX/drive_c/windows/syswow64/wineboot.exe"
fi

for operation in shutdown restart; do
  lines=$(debug_lines "$operation")
  expect_equal "$operation refused: one line" "$(grep -c . <<<"$lines")" 1
  check "$operation refused: the line names the request and a reason" \
    '[[ $lines =~ ^kamdol:\ '"$operation"'\ refused:\ .+$ ]]'
done

check_exit
