#!/usr/bin/env bash
# The main window's place on one screen size and resolution, under Wine in a throwaway
# prefix (the resolution is the prefix's, read when a session starts), on a display of that
# size: runs win32_backend_test's placement case there.
# usage: placement_test.sh WINE_HARNESS RECORDER_EXE TEST_EXE SCREEN DPI
#   SCREEN as Xvfb takes it (1920x1080x24), DPI in dots per inch (96, 144)
set -uo pipefail

harness=$1
recorder=$2
test_exe=$3
# Read by the display when it starts and by the test for its expectations.
export KAMDOL_SCREEN=$4
export KAMDOL_DPI=$5
# shellcheck source=wine_harness.sh
source "$harness"

wine_harness_start --display "$recorder" || exit 1
if [ "$KAMDOL_DPI" != 96 ]; then
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$KAMDOL_DPI" /f \
    >/dev/null 2>&1
  # The next session reads it.
  timeout 60 "$WINESERVER" -w
fi
wine_harness_run "$test_exe" --gtest_filter=Win32MainWindowTest.TheWindowIsCentredOnTheDesktop
