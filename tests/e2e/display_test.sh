#!/usr/bin/env bash
# The test display takes a number whose lock file was left behind by a server that was
# killed (and its socket with it), and passes over a number whose server still runs.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=lib.sh
source "$here/lib.sh"
need Xvfb openbox xdpyinfo

# Two numbers of our own, outside the range the other tests use, both free now.
free=()
for number in $(seq 240 299); do
  [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] || free+=("$number")
  [ ${#free[@]} -eq 2 ] && break
done
[ ${#free[@]} -eq 2 ] || skip "no two free display numbers among 240 to 299"
stale=${free[0]} live=${free[1]}

# A pid that has certainly ended: a child that was waited for.
sleep 0 &
dead=$!
wait "$dead"
live_pid=
cleanup() {
  [ -n "$live_pid" ] && kill "$live_pid" 2>/dev/null
  rm -f "/tmp/.X$stale-lock" "/tmp/.X11-unix/X$stale" "/tmp/.X$live-lock"
}
trap cleanup EXIT
printf '%10d\n' "$dead" >"/tmp/.X$stale-lock"
mkdir -p /tmp/.X11-unix
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' \
  "/tmp/.X11-unix/X$stale"
# A lock whose process runs: this number is someone else's.
sleep 600 &
live_pid=$!
printf '%10d\n' "$live_pid" >"/tmp/.X$live-lock"

shown() {  # NUMBERS: the display the display script ran its command on
  KAMDOL_DISPLAYS=$1 bash "$here/display.sh" sh -c 'echo "$DISPLAY"' 2>/dev/null
}
expect_equal "a stale lock and socket: the number is taken over" "$(shown "$stale")" ":$stale"
expect_equal "a live lock: the number is passed over" "$(shown "$live $stale")" ":$stale"
check "no display where every number is live" '! shown "$live"'
check_exit
