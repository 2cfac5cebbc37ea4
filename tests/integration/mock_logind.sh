#!/usr/bin/env bash
# mock_logind.sh COMMAND [ARGS...]
#
# Runs COMMAND against a private D-Bus that stands in for the system bus, with
# python3-dbusmock's logind template on it, so no power request can reach the machine's own
# logind. Each run starts its own buses and mock and kills them when COMMAND ends, however
# it ends. COMMAND sees:
#   DBUS_SYSTEM_BUS_ADDRESS   the private bus that the mock logind is on
#   KAMDOL_MOCK_LOGIND_LOG    the mock's log: one line per method call, "<time> PowerOff True"
#   KAMDOL_EMPTY_BUS_ADDRESS  a second private bus with nobody on it
#   DBUS_SESSION_BUS_ADDRESS  that empty bus too, so nothing reaches the user's session
# Exits with COMMAND's status, or 2 when the buses or the mock would not start.
set -uo pipefail

if [ $# -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-logind.XXXXXX") || exit 2
pids=()
command_pid=

cleanup() {
  local pid
  if [ -n "$command_pid" ]; then
    kill "$command_pid" 2>/dev/null
    wait "$command_pid" 2>/dev/null
  fi
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
# A signal ends the script through its EXIT trap, so the buses and the mock go too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 141' PIPE
trap 'exit 143' TERM

fail() {
  echo "mock_logind.sh: $*" >&2
  [ -s "$work/errors" ] && sed 's/^/  /' "$work/errors" >&2
  exit 2
}

# Waits up to 10 s for the command to succeed while process $1 lives.
wait_for() {
  local pid=$1 i
  shift
  for ((i = 0; i < 500; i++)); do
    "$@" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.02
  done
  return 1
}

# dbus-daemon ends the address with a newline once it listens.
has_line() { [ "$(wc -l <"$1" 2>/dev/null || echo 0)" -ge 1 ]; }

# Starts a private bus as a child of this script (not --fork: a child is killed with the
# script's process tree even when the script itself gets SIGKILL) and prints its address.
start_bus() {
  local name=$1
  dbus-daemon --session --nofork --print-address=3 3>"$work/$name.address" 2>>"$work/errors" &
  pids+=($!)
  wait_for "$!" has_line "$work/$name.address" || fail "the private bus ($name) did not start"
}

start_bus logind
start_bus empty
logind_bus=$(head -n 1 "$work/logind.address")
empty_bus=$(head -n 1 "$work/empty.address")
log="$work/logind.log"

# dbusmock --system connects to DBUS_SYSTEM_BUS_ADDRESS: the private bus.
DBUS_SYSTEM_BUS_ADDRESS=$logind_bus DBUS_SESSION_BUS_ADDRESS=$empty_bus \
  /usr/bin/python3 -m dbusmock --system --template logind -l "$log" 2>>"$work/errors" &
mock=$!
pids+=("$mock")

logind_on_bus() {
  gdbus call --address "$logind_bus" --dest org.freedesktop.DBus \
    --object-path /org/freedesktop/DBus --method org.freedesktop.DBus.NameHasOwner \
    org.freedesktop.login1 2>/dev/null | grep -q true
}
wait_for "$mock" logind_on_bus || fail "the mock logind did not appear on the private bus"

export DBUS_SYSTEM_BUS_ADDRESS=$logind_bus
export DBUS_SESSION_BUS_ADDRESS=$empty_bus
export KAMDOL_EMPTY_BUS_ADDRESS=$empty_bus
export KAMDOL_MOCK_LOGIND_LOG=$log
unset DBUS_STARTER_ADDRESS DBUS_STARTER_BUS_TYPE

# Not exec, so the EXIT trap still runs; in the background, so that a signal to this
# script is handled at once rather than when COMMAND ends.
"$@" &
command_pid=$!
wait "$command_pid"
status=$?
command_pid=
if [ "$status" -ne 0 ] && [ -s "$work/errors" ]; then
  echo "mock_logind.sh: what the buses and the mock wrote:" >&2
  sed 's/^/  /' "$work/errors" >&2
fi
exit "$status"
