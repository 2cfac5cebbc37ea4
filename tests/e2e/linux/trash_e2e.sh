#!/usr/bin/env bash
# trash_e2e.sh SCENARIO KAMDOL
#
# The real program with a large trash, on a display of its own, against the mock logind:
# run it as  mock_logind.sh tests/e2e/display.sh trash_e2e.sh SCENARIO KAMDOL. The emptying
# runs beside the window, which must stay alive and take its commands meanwhile. The trash
# is a fixture in a temporary XDG_DATA_HOME, and the program runs in a private mount
# namespace where every trash folder on the machine's own volumes is covered by an empty
# directory; without root for that, the scenarios skip.
set -uo pipefail

scenario=$1
kamdol=$2

# shellcheck source=../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
KAMDOL_CHECK_LABEL=$scenario

[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] && [ -n "${KAMDOL_MOCK_LOGIND_LOG:-}" ] ||
  { echo "trash_e2e.sh: run under mock_logind.sh" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "trash_e2e.sh: run under display.sh" >&2; exit 2; }
need xdotool python3
[ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null ||
  skip "needs root to shield the machine's trash from the emptying"

work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-trash-e2e.XXXXXX") || exit 2
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# --- a large trash: 200 folders of 1000 files in one trashed folder -------------------
export XDG_DATA_HOME=$work/data
trash=$XDG_DATA_HOME/Trash
mkdir -p "$trash/files" "$trash/info"
python3 - "$trash/files/big" <<'PY'
import os, sys
top = sys.argv[1]
os.mkdir(top)
for d in range(200):
    folder = os.path.join(top, "d%03d" % d)
    os.mkdir(folder)
    for f in range(1000):
        os.close(os.open(os.path.join(folder, "f%04d" % f), os.O_CREAT | os.O_WRONLY, 0o644))
PY
printf '[Trash Info]\nPath=/tmp/big\nDeletionDate=2026-12-01T10:00:00\n' >"$trash/info/big.trashinfo"
big_left() { [ -e "$trash/files/big" ]; }

# --- the program ----------------------------------------------------------------------
mapped_window() { xdotool search --onlyvisible --name '^K a m d o l' 2>/dev/null | head -n 1; }

start() {  # start ARGS...: starts the program, shielded, and waits for its window
  mkdir -p "$work/empty"
  unshare -m --propagation private bash -c '
    empty=$1; shift
    while read -r _ _ _ _ mountpoint _; do
      mountpoint=$(printf "%b" "${mountpoint//\\/\\0}")
      for dir in "$mountpoint/.Trash" "$mountpoint/.Trash-$(id -u)"; do
        [ -d "$dir" ] && [ ! -L "$dir" ] && mount --bind "$empty" "$dir"
      done
    done </proc/self/mountinfo
    exec "$@"' shield "$work/empty" "$kamdol" "$@" >"$work/out" 2>"$work/err" &
  pid=$!  # unshare and bash exec, so this is the program's own process
  window=
  eventually '[ -n "$(mapped_window)" ] || ! running'
  window=$(mapped_window)
  if [ -z "$window" ]; then
    fail "no window appeared"
    cat "$work/err" >&2
    exit 1
  fi
}

running() { kill -0 "$pid" 2>/dev/null; }
exited() { ! running; }
title() { xdotool getwindowname "$window" 2>/dev/null; }
requests() { grep -cE 'PowerOff|Reboot' "$KAMDOL_MOCK_LOGIND_LOG" 2>/dev/null || true; }
keys() { xdotool windowactivate --sync "$window" key --clearmodifiers "$@"; }
# The program's child processes: the emptier while it runs.
emptier() { cat "/proc/$pid/task/"*/children 2>/dev/null | awk '{ print $1 }'; }
emptying() { [ -n "$(emptier)" ]; }
alive() {  # process $1 exists and is no zombie
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}
now_ms() { echo $((${EPOCHREALTIME/[.,]/} / 1000)); }

# --- scenarios ------------------------------------------------------------------------

# Ctrl+C while the emptying that precedes the shutdown runs: the program ends at once,
# the emptier with it, and nothing is requested.
scenario_close_while_emptying() {
  start 0 T
  check "the emptying runs" 'eventually emptying'
  local child
  child=$(emptier)
  keys ctrl+c
  local pressed ended_at
  pressed=$(now_ms)
  check "Ctrl+C ends the program during the emptying" 'wait_for 5 exited'
  ended_at=$(now_ms)
  echo "ended $((ended_at - pressed)) ms after Ctrl+C"
  check "the emptier ended with it" 'wait_for 2 "! alive $child"'
  check "the emptying was cut short" big_left
  check "no request" '[ "$(requests)" -eq 0 ]'
  check "none afterwards either" 'holds_for 1 "[ \$(requests) -eq 0 ]"'
}

# TrashClear with a large trash: the countdown goes on on screen meanwhile, and the trash
# is emptied in the end.
scenario_window_alive_while_emptying() {
  start 30
  check "counting" 'eventually "[ -n \"\$(title | grep -E \"[0-9]\\.[0-9]\")\" ]"'
  keys ctrl+t
  check "the emptying runs" 'eventually emptying'
  local before
  before=$(title)
  check "the title changes while it runs" 'wait_for 2 "[ \"\$(title)\" != \"\$before\" ] && emptying"'
  check "the trash emptied in the end" 'eventually "! big_left"'
  check "the trash folders kept" '[ -d "$trash/files" ] && [ -d "$trash/info" ]'
  check "no request" '[ "$(requests)" -eq 0 ]'
  check "still open" running
}

if ! declare -F "scenario_$scenario" >/dev/null; then
  echo "trash_e2e.sh: no scenario '$scenario'" >&2
  exit 2
fi
"scenario_$scenario"
if [ "$check_failures" -gt 0 ]; then
  echo "--- program's standard error:" >&2
  cat "$work/err" >&2
fi
check_exit
