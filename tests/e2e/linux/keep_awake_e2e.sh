#!/usr/bin/env bash
# keep_awake_e2e.sh SCENARIO KAMDOL
#
# The real program keeps the system from sleeping while it counts down: the mock logind's
# ListInhibitors shows the program's idle lock while the countdown runs, and not once it
# has stopped or the program has closed. Run it as
#   mock_logind.sh tests/e2e/display.sh keep_awake_e2e.sh SCENARIO KAMDOL
# whose session bus has no portal on it, so the program falls back to logind. No scenario
# passes T, so no trash is touched. Each scenario is a function scenario_NAME below.
set -uo pipefail

scenario=$1
kamdol=$2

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

run_scenario "$scenario"
