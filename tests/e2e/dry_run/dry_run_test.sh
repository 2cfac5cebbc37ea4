#!/usr/bin/env bash
# The dry-run program, `kamdol 1 T` and `kamdol 0`, with no display at all: it prints its
# captions and the requests it would make, in order, exits by itself after the shutdown
# request, and leaves a trash it was asked to empty as it was.
#   dry_run_test.sh KAMDOL
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"

kamdol=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/.local/share/Trash/files" "$home/.local/share/Trash/info"
echo kept >"$home/.local/share/Trash/files/kept.txt"

# A run: its output in $home/out, its exit status in $home/status. The environment holds no
# display and a bus address that leads nowhere, so neither could be reached by mistake.
run() {
  env -i PATH="$PATH" HOME="$home" XDG_DATA_HOME="$home/.local/share" \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$home/no-bus" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
    timeout 20 "$kamdol" "$@" >"$home/out" 2>"$home/err"
  echo $? >"$home/status"
}

caption() { echo "caption: K a m d o l ... あと だいたい $1秒"; }

run 1 T
expect_equal "1 T: exits by itself after the shutdown request" "$(cat "$home/status")" 0
expect_equal "1 T: the captions and requests, in order" "$(cat "$home/out")" "$(
  echo "request: keep awake on"
  for t in 0.9 0.8 0.7 0.6 0.5 0.4 0.3 0.2 0.1 0.0; do caption "$t"; done
  echo "request: keep awake off"
  echo "request: empty the trash"
  echo "request: shut down"
)"
expect_equal "1 T: nothing on standard error" "$(cat "$home/err")" ""
check "1 T: the trash is untouched" '[ "$(cat "$home/.local/share/Trash/files/kept.txt")" = kept ]'

run 0
expect_equal "0: exits by itself" "$(cat "$home/status")" 0
expect_equal "0: one caption, the shutdown without the trash" "$(grep -v keep "$home/out")" "$(
  caption 0.0
  echo "request: shut down"
)"

# What it is linked with: nothing that could talk to a bus or a display.
if command -v objdump >/dev/null; then
  check "linked with neither sd-bus nor Qt" \
    '! objdump -p "$kamdol" | grep -E "NEEDED +(libsystemd|libQt)"'
fi
check_exit
