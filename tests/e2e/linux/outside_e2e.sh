#!/usr/bin/env bash
# outside_e2e.sh SCENARIO KAMDOL STUCK_BUS
#
# The real program when what it talks to fails, on a display of its own, against the mock
# logind: run it as  mock_logind.sh tests/e2e/display.sh outside_e2e.sh SCENARIO KAMDOL
# STUCK_BUS (stuck_bus.py, the session buses that do not work). Two kinds of failure:
# - standard error a pipe whose reader has gone: the lines the program reports are lost, and
#   nothing else is (the request, the window);
# - a session bus that does not answer: the window comes all the same, the count runs, and
#   the request goes to logind directly when it ends.
# Each scenario is a function scenario_NAME below.
set -uo pipefail

scenario=$1
kamdol=$2
stuck_bus=$3

# shellcheck source=../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
KAMDOL_CHECK_LABEL=outside_$scenario

# shellcheck source=program.sh
source "$(dirname "${BASH_SOURCE[0]}")/program.sh"
program_setup outside
need gdbus dbus-daemon

requested() { logged "PowerOff True"; }
said() { grep -qF "$1" "$work/err"; }
# The program's own lines (Qt may add a warning of its own, such as XDG_RUNTIME_DIR's).
lines() { grep -c '^kamdol: ' "$work/err" 2>/dev/null || true; }
# The window is still there to be seen.
shown() { [ -n "$(mapped_window)" ]; }

inhibitors() {
  gdbus call --address "$DBUS_SYSTEM_BUS_ADDRESS" --dest org.freedesktop.login1 \
    --object-path /org/freedesktop/login1 --method org.freedesktop.login1.Manager.ListInhibitors
}
locked() { inhibitors | grep -qF "('idle', 'Kamdol', "; }

# A process of the scenario's own, killed when the script ends ($work/*.pid).
keep_pid() { echo "$2" >"$work/$1.pid"; }

# --- standard error whose reader has gone ---------------------------------------------

# A runtime folder of the scenario's own: without one, Qt's first warning (that it is not
# set) would be the first write to the broken standard error, before the line of the row.
runtime_folder() {
  mkdir -m 700 "$work/runtime"
  export XDG_RUNTIME_DIR=$work/runtime
}

# Xfce's session manager stood in for on the session bus by an object with no methods, so
# that its Shutdown is answered UnknownMethod: the program says it asks logind instead, and
# does.
scenario_stderr-gone-fallback() {
  /usr/bin/python3 -c 'import dbusmock' 2>/dev/null || skip "python3-dbusmock is not installed"
  /usr/bin/python3 -m dbusmock --session org.xfce.SessionManager /org/xfce/SessionManager \
    org.xfce.Session.Manager >"$work/xfce.log" 2>&1 &
  keep_pid xfce $!
  eventually 'gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.NameHasOwner org.xfce.SessionManager | grep -q true'
  runtime_folder
  stderr_reader_gone
  start 1
  check "PowerOff through logind after the stand-in's UnknownMethod" 'eventually requested'
  check "still running after its line" 'holds_for 1 running'
}

# logind refuses: the window stays, stopped at 0.0, after the line that says so.
scenario_stderr-gone-refused() {
  gdbus call --address "$DBUS_SYSTEM_BUS_ADDRESS" --dest org.freedesktop.login1 \
    --object-path /org/freedesktop/login1 --method org.freedesktop.DBus.Mock.AddMethod \
    org.freedesktop.login1.Manager PowerOff b '' \
    "raise dbus.exceptions.DBusException('not now', name='org.freedesktop.login1.NotAllowed')" \
    >/dev/null || fail "the mock logind took no refusing PowerOff"
  runtime_folder
  stderr_reader_gone
  start 1
  check "the refused PowerOff was asked" 'eventually requested'
  check "the window stays" 'holds_for 1 "running && shown"'
  check "at 0.0" 'titled "K a m d o l ... あと だいたい 0.0秒"'
}

# --- a session bus that does not answer -----------------------------------------------

# The program on the stuck bus at $work/stuck: its window within 2 s, one line that says what
# it does without the bus, logind's lock (no portal waited for) while it counts, and the
# PowerOff from logind when the count ends.
counts_without_the_bus() {
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/stuck
  # No T: the run never empties anything, and needs no namespace.
  unshielded=1 KAMDOL_CHECK_DEADLINE=2 start 3
  check "logind's lock while counting" 'wait_for 2 locked'
  check "PowerOff from logind at the count's end" 'wait_for 4 requested'
  check "one line" '[ "$(lines)" -eq 1 ]'
  check "which says the bus does not answer, accessibility is off and logind is asked" \
    'said "the session bus does not answer" && said "accessibility is off" &&
      said "logind is asked directly"'
  check "still running" running
}

stand_in() {  # MODE [BUS_ADDRESS]
  "$stuck_bus" "$1" "$work/stuck" "${2:-}" >"$work/stuck.out" 2>&1 &
  keep_pid stuck $!
  eventually 'grep -q listening "$work/stuck.out"' || fail "the stuck bus did not start"
}

# A private dbus-daemon listening on $work/$1; its pid in $bus_pid.
real_bus() {
  dbus-daemon --session --nofork --address="unix:path=$work/$1" >/dev/null 2>&1 &
  bus_pid=$!
  keep_pid "$1" "$bus_pid"
  eventually "gdbus call --address unix:path=$work/$1 --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.GetId" ||
    fail "the private bus did not start"
}

scenario_silent-bus() {
  stand_in silent
  counts_without_the_bus
}

scenario_garbage-bus() {
  stand_in garbage
  counts_without_the_bus
}

scenario_stopped-bus() {
  real_bus stuck
  kill -STOP "$bus_pid"
  counts_without_the_bus
}

scenario_helloless-bus() {
  real_bus real
  stand_in no-hello "unix:path=$work/real"
  counts_without_the_bus
}

# The session bus answers, its accessibility service (org.a11y.Bus, stood in for by a
# dbusmock object that is then stopped) does not: the window within 2 s, with accessibility
# off and one line, and the session manager (an Xfce stand-in that takes Shutdown) still
# asked over the session bus when the count ends.
scenario_stalled-accessibility-service() {
  /usr/bin/python3 -c 'import dbusmock' 2>/dev/null || skip "python3-dbusmock is not installed"
  local a11y
  /usr/bin/python3 -m dbusmock --session org.a11y.Bus /org/a11y/bus org.a11y.Status     >"$work/a11y.log" 2>&1 &
  a11y=$!
  keep_pid a11y "$a11y"
  /usr/bin/python3 -m dbusmock --session -l "$work/xfce.calls" org.xfce.SessionManager     /org/xfce/SessionManager org.xfce.Session.Manager >"$work/xfce.log" 2>&1 &
  keep_pid xfce $!
  owned() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus       --method org.freedesktop.DBus.NameHasOwner "$1" | grep -q true
  }
  eventually 'owned org.a11y.Bus && owned org.xfce.SessionManager' ||
    fail "the stand-ins did not appear"
  gdbus call --session --dest org.xfce.SessionManager --object-path /org/xfce/SessionManager     --method org.freedesktop.DBus.Mock.AddMethod org.xfce.Session.Manager Shutdown b '' ''     >/dev/null || fail "the Xfce stand-in took no Shutdown"
  kill -STOP "$a11y"
  runtime_folder
  unshielded=1 KAMDOL_CHECK_DEADLINE=2 start 1
  check "the session manager asked at the count's end"     'eventually grep -q "Shutdown True" "$work/xfce.calls"'
  check "not logind" '[ "$(requests)" -eq 0 ]'
  check "one line" '[ "$(lines)" -eq 1 ]'
  check "which says accessibility is off"     'said "the accessibility service on the session bus (org.a11y.Bus) does not answer: accessibility is off"'
  check "still running" running
}

# No bus at all where the address points, found out at once: nothing to say, and the request
# goes to logind as it always does without a session manager.
scenario_no-session-bus() {
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/nobody-listens
  start 1
  check "PowerOff from logind" 'eventually requested'
  check "no line" '[ "$(lines)" -eq 0 ]'
}

run_scenario "$scenario"
