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
# Exits with COMMAND's status, 77 (skipped) when dbus-daemon or python3-dbusmock is missing,
# or 2 when the buses or the mock would not start.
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

# shellcheck source=../e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"

die() {
  echo "mock_logind.sh: $*" >&2
  [ -s "$work/errors" ] && sed 's/^/  /' "$work/errors" >&2
  exit 2
}

need dbus-daemon gdbus /usr/bin/python3
/usr/bin/python3 -c 'import dbusmock' 2>/dev/null || skip "python3-dbusmock is not installed"

# Writes the first line it reads to FILE whole: to a temporary name, then renamed, so that a
# reader sees either no file or the complete address.
publish() {  # FILE
  local line
  IFS= read -r line || return
  printf '%s\n' "$line" >"$1.part" && mv "$1.part" "$1"
}

# Starts a private bus as a child of this script (not --fork: a child is killed with the
# script's process tree even when the script itself gets SIGKILL) and waits for its address,
# which dbus-daemon prints once it listens. The deadlines below only bound a hang.
start_bus() {
  local name=$1 bus
  dbus-daemon --session --nofork --print-address=3 \
    3> >(publish "$work/$name.address") 2>>"$work/errors" &
  bus=$!
  pids+=("$bus")
  wait_for 60 "[ -f '$work/$name.address' ] || ! kill -0 $bus"
  [ -f "$work/$name.address" ] || die "the private bus ($name) did not start"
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
wait_for 60 "logind_on_bus || ! kill -0 $mock"
logind_on_bus || die "the mock logind did not appear on the private bus"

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
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ] && [ -s "$work/errors" ]; then
  echo "mock_logind.sh: what the buses and the mock wrote:" >&2
  sed 's/^/  /' "$work/errors" >&2
fi
exit "$status"
