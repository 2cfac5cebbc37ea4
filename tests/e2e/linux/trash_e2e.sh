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

# shellcheck source=program.sh
source "$(dirname "${BASH_SOURCE[0]}")/program.sh"
program_setup trash-e2e
need python3
shielded || skip "needs root to shield the machine's trash from the emptying"

# --- a large trash: 200 folders of 1000 files in one trashed folder -------------------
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
  check "the trash folders kept" trash_folders_kept
  check "no request" '[ "$(requests)" -eq 0 ]'
  check "still open" running
}

run_scenario "$scenario"
