# Checks for the shell test scripts (end-to-end, integration harnesses, package), sourced:
#   source "$(dirname "${BASH_SOURCE[0]}")/…/lib.sh"
#
# A CONDITION is one argument: the name of a function, or one quoted command line. It runs
# whole, in a subshell with pipefail, so `[ a ] && [ b ]` tests both clauses, `a | b` fails
# when a stage fails, and a command that is not found fails. The subshell sees the script's
# functions and variables, so a condition may be written in single quotes and read the
# variables when it runs:  check "title" 'titled "$paused"'
#
#   check NAME CONDITION           one check: "ok: NAME" or "FAIL: NAME"
#   expect_equal NAME ACTUAL EXPECTED
#                                  one check of a value: shows both when they differ
#   fail MESSAGE                   a failed check with no condition of its own
#   wait_for SECONDS CONDITION     succeeds as soon as CONDITION holds, fails when it has not
#                                  held within SECONDS (a deadline, not a delay: be generous)
#   eventually CONDITION           wait_for with the deadline KAMDOL_CHECK_DEADLINE (30 s)
#   eventually COMMAND ARGS...     the same for one command, its arguments quoted for it:
#                                  check "request" 'eventually logged "PowerOff True"'
#   holds_for SECONDS CONDITION    succeeds when CONDITION held at every poll over SECONDS,
#                                  the last poll starting after SECONDS; fails at the first miss
#   skip REASON                    the test cannot run here: prints "SKIP: REASON", exits 77
#   need PROGRAM...                skips unless every PROGRAM is on the PATH
#   check_summary                  prints the totals; fails if any check failed or none ran
#   check_exit                     check_summary, then exits 0 or 1
# KAMDOL_CHECK_LABEL, when set, goes before every message (for example a scenario's name).
# Conditions are polled every 50 ms; their output is shown by check and hidden while polling.
# The library's own variables start with _lib_, so a condition may name any other variable,
# even one local to the function that calls check or a helper.

[ -n "${_kamdol_lib_loaded:-}" ] && return 0
_kamdol_lib_loaded=1

check_count=0
check_failures=0
KAMDOL_CHECK_DEADLINE=${KAMDOL_CHECK_DEADLINE:-30}
KAMDOL_CHECK_LABEL=${KAMDOL_CHECK_LABEL:-}

_lib_label() { [ -n "$KAMDOL_CHECK_LABEL" ] && printf ' [%s]' "$KAMDOL_CHECK_LABEL"; }

# Runs CONDITION; its status is the condition's.
_lib_run() {
  (
    set -o pipefail
    eval "$1"
  )
}

_lib_usage() {  # WANTED_ARGS FUNCTION USAGE ARGS...
  local _lib_wanted=$1 _lib_function=$2 _lib_text=$3
  shift 3
  [ $# -eq "$_lib_wanted" ] && return 0
  fail "$_lib_function takes $_lib_text, got $# argument(s): $* (quote the condition as one argument)"
  return 2
}

# Microseconds since the epoch; EPOCHREALTIME's separator follows the locale.
_lib_now() { echo $((10#${EPOCHREALTIME//[!0-9]/})); }

_lib_microseconds() {  # SECONDS, with an optional fraction
  local _lib_whole=${1%%.*} _lib_fraction=
  [[ $1 == *.* ]] && _lib_fraction=${1#*.}
  _lib_fraction=${_lib_fraction}000000
  echo $((10#${_lib_whole:-0} * 1000000 + 10#${_lib_fraction:0:6}))
}

fail() {
  echo "FAIL$(_lib_label): $*"
  check_failures=$((check_failures + 1))
}

check() {
  check_count=$((check_count + 1))
  _lib_usage 2 check "NAME CONDITION" "$@" || return 1
  if _lib_run "$2"; then
    echo "ok$(_lib_label): $1"
    return 0
  fi
  fail "$1"
  return 1
}

expect_equal() {
  check_count=$((check_count + 1))
  _lib_usage 3 expect_equal "NAME ACTUAL EXPECTED" "$@" || return 1
  if [ "$2" = "$3" ]; then
    echo "ok$(_lib_label): $1"
    return 0
  fi
  fail "$1: got [$2], expected [$3]"
  return 1
}

wait_for() {
  _lib_usage 2 wait_for "SECONDS CONDITION" "$@" || return 2
  local _lib_end
  _lib_end=$(($(_lib_now) + $(_lib_microseconds "$1")))
  while :; do
    _lib_run "$2" >/dev/null 2>&1 && return 0
    (($(_lib_now) < _lib_end)) || return 1
    sleep 0.05
  done
}

eventually() {
  if [ $# -eq 1 ]; then
    wait_for "$KAMDOL_CHECK_DEADLINE" "$1"
  else
    wait_for "$KAMDOL_CHECK_DEADLINE" "$(printf '%q ' "$@")"
  fi
}

holds_for() {
  _lib_usage 2 holds_for "SECONDS CONDITION" "$@" || return 2
  local _lib_end _lib_started
  _lib_end=$(($(_lib_now) + $(_lib_microseconds "$1")))
  while :; do
    _lib_started=$(_lib_now)
    _lib_run "$2" >/dev/null 2>&1 || return 1
    ((_lib_started < _lib_end)) || return 0
    sleep 0.05
  done
}

skip() {
  echo "SKIP$(_lib_label): $*"
  exit 77
}

need() {
  local _lib_program _lib_missing=()
  for _lib_program in "$@"; do
    command -v "$_lib_program" >/dev/null 2>&1 || _lib_missing+=("$_lib_program")
  done
  [ ${#_lib_missing[@]} -eq 0 ] || skip "not installed: ${_lib_missing[*]}"
}

check_summary() {
  if [ "$check_count" -eq 0 ]; then
    fail "no check ran"
    return 1
  fi
  if [ "$check_failures" -gt 0 ]; then
    echo "$check_failures failed$(_lib_label), $check_count checks"
    return 1
  fi
  echo "all $check_count checks passed$(_lib_label)"
}

check_exit() {
  check_summary
  exit $?
}
