#!/usr/bin/env bash
# keep_awake_e2e.sh SCENARIO KAMDOL
#
# The real program keeps the system from sleeping while it counts down: the mock logind's
# ListInhibitors shows the program's idle lock while the countdown runs, and not once it
# has stopped or the program has closed. Run it as
#   mock_logind.sh tests/e2e/display.sh keep_awake_e2e.sh SCENARIO KAMDOL
# whose session bus has no portal on it, so the program falls back to logind. No scenario
# passes T; one empties the trash with Ctrl+T, in a private mount namespace where the
# machine's trash folders are covered (root only; STALLED_FUSE, the third argument, makes
# a volume there whose server answers nothing). Each scenario is a function scenario_NAME
# below.
set -uo pipefail

scenario=$1
kamdol=$2
stalled_fuse=${3:-}

# shellcheck source=../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
KAMDOL_CHECK_LABEL=keep_awake_$scenario

# shellcheck source=program.sh
source "$(dirname "${BASH_SOURCE[0]}")/program.sh"
program_setup keep-awake
need gdbus

requested() { grep -q "PowerOff True" "$KAMDOL_MOCK_LOGIND_LOG"; }

inhibitors() {
  gdbus call --address "$DBUS_SYSTEM_BUS_ADDRESS" --dest org.freedesktop.login1 \
    --object-path /org/freedesktop/login1 --method org.freedesktop.login1.Manager.ListInhibitors
}
lock="('idle', 'Kamdol', 'Counting down to shut down', 'block'"
locked() { inhibitors | grep -qF "$lock"; }
# Only an answer without the lock counts: a mock that does not answer proves nothing.
unlocked() {
  local list
  list=$(inhibitors) && ! grep -qF "$lock" <<<"$list"
}

scenario_stop_and_go() {
  start 60
  check "held while counting" 'eventually locked'
  keys ctrl+s
  check "let go when stopped" 'eventually unlocked'
  keys alt+s
  check "held again on Go" 'eventually locked'
}

scenario_shutdown_now() {
  start 60
  check "held while counting" 'eventually locked'
  keys ctrl+d
  check "the shutdown request" 'eventually requested'
  check "let go with the countdown stopped" 'eventually unlocked'
  check "the window stays" running
}

scenario_close() {
  start 60
  check "held while counting" 'eventually locked'
  keys ctrl+c
  check "the program ends" 'eventually exited'
  check "let go after Close" 'eventually unlocked'
}

# Stop pressed while the trash is being emptied: the lock is let go of at once, not once
# the emptying ends. The emptying is held up by a volume whose server answers nothing,
# mounted in the program's mount namespace, where the emptier waits for its 10 s.
scenario_stop_while_emptying() {
  shielded || skip "needs root for a private mount namespace"
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  [ -x "$stalled_fuse" ] || { echo "keep_awake_e2e.sh: no stalled_fuse given" >&2; exit 2; }
  mkdir -p "$work/stalled"
  local q_fuse q_mount q_pid
  q_fuse=$(printf %q "$stalled_fuse")
  q_mount=$(printf %q "$work/stalled")
  q_pid=$(printf %q "$work/fuse.pid")
  # Only mountinfo may be read: a look at the mount point itself would hang.
  namespace_setup="$q_fuse $q_mount >/dev/null 2>&1 & echo \$! >$q_pid
    for _ in \$(seq 200); do grep -q ' fuse.stalled ' /proc/self/mountinfo && break; sleep 0.05; done"
  start 60
  check "held while counting" 'eventually locked'
  keys ctrl+t
  check "the emptier waits on the stalled volume" 'eventually stuck_emptier'
  keys ctrl+s
  check "let go at once" 'wait_for 2 unlocked'
  check "while the emptier still waits" stuck_emptier
  check "no request" '[ "$(grep -c "PowerOff\|Reboot" "$KAMDOL_MOCK_LOGIND_LOG")" -eq 0 ]'
}

# A child of the program in an uninterruptible wait: the emptier, held up by the stalled
# volume (the FUSE server, also a child, waits in a read it can be woken from).
stuck_emptier() {
  local child
  for child in $(cat "/proc/$pid/task/"*/children 2>/dev/null); do
    [ "$(awk '{ print $3 }' "/proc/$child/stat" 2>/dev/null)" = D ] && return 0
  done
  return 1
}

run_scenario "$scenario"
