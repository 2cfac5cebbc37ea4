#!/usr/bin/env bash
# The check library itself: every way a condition can be false makes a check fail, a true
# one passes, and the polling helpers, skips and totals answer as documented. Each case is
# a small script run by a fresh bash that sources the library, judged by its exit status
# and output, not by the library's own checks. The scripts run without pipefail, which the
# library must set for its conditions itself.
set -uo pipefail
lib=$(cd "$(dirname "$0")" && pwd)/lib.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-lib-test.XXXXXX") || exit 2
trap 'rm -rf "$work"' EXIT
errors=0

# case NAME EXPECTED_STATUS EXPECTED_OUTPUT_REGEX SCRIPT
case_() {
  local name=$1 status=$2 pattern=$3 script=$4 output actual=0
  output=$(cd "$work" && bash -c "set -u; source '$lib'; $script" 2>&1) || actual=$?
  if [ "$actual" -ne "$status" ]; then
    echo "WRONG: $name: status $actual, expected $status; output:"
    sed 's/^/    /' <<<"$output"
    errors=$((errors + 1))
  elif ! grep -qE -- "$pattern" <<<"$output"; then
    echo "WRONG: $name: output does not match /$pattern/:"
    sed 's/^/    /' <<<"$output"
    errors=$((errors + 1))
  else
    echo "right: $name"
  fi
}

# A script that ends on check_exit: 1 when a check failed, 0 when all passed.
failing() { case_ "$1" 1 "^FAIL: $2" "$3; check_exit"; }
passing() { case_ "$1" 0 "^ok: $2" "$3; check_exit"; }

# --- Every way a condition can be false.
failing "a false first clause" t "check t 'false && true'"
failing "a false second clause" t "check t 'true && false'"
failing "a false clause between true ones" t "check t '[ 1 = 1 ] && [ 1 = 2 ] && [ 2 = 2 ]'"
failing "a failing first pipeline stage" t "check t 'false | cat'"
failing "a failing middle pipeline stage" t "check t 'echo x | false | cat'"
failing "a command that is not found" t "check t 'kamdol-no-such-command --flag'"
failing "a function that is not found" t "check t kamdol_no_such_function"
failing "a false function" t "f() { [ 1 = 2 ]; }; check t f"
failing "a syntax error" t "check t '[ 1 = 1 ] &&'"
failing "an unset variable" t "check t '[ -n \"\$never_set\" ] || true'"
failing "a negated true command" t "check t '! true'"
failing "grep that finds nothing" t "check t 'printf \"a\\\\nb\\\\n\" | grep -q c'"
# The old form, with the condition as several words, is refused rather than half-checked.
failing "a condition in several words" "check takes NAME CONDITION" "check t [ 1 = 2 ] '&&' true"
failing "values that differ" "t: got \[a\], expected \[b\]" "expect_equal t a b"
failing "a plain fail" "it broke" "fail it broke; check t true"
failing "one failure among passes" t "check u true; check t false; check v true"

# --- True conditions pass, and see the script's functions and variables.
passing "a true condition" t "check t '[ 1 = 1 ] && [ 2 = 2 ]'"
passing "a true pipeline" t "check t 'printf \"a\\\\nb\\\\n\" | grep -q b'"
passing "a true function" t "f() { [ 1 = 1 ]; }; check t f"
passing "a variable read when the condition runs" t "x=1; check t '[ \"\$x\" = 1 ]'"
passing "a function with an argument" t "is() { [ \"\$1\" = 1 ]; }; check t 'is 1'"
passing "equal values" t "expect_equal t 'a b' 'a b'"
passing "a condition changes nothing outside" t "x=1; check s 'x=2'; check t '[ \$x = 1 ]'"
# Names the library's helpers might use for themselves still mean the caller's variables.
passing "the caller's locals" t "f() {
    local end=5 started=6 wanted=7
    g() { holds_for 0.1 '[ \$end = 5 ]' && wait_for 1 '[ \$started = 6 ]' && check u '[ \$wanted = 7 ]'; }
    check t g
  }; f"
case_ "the status of check itself" 0 "^after$" \
  "check t false; s1=\$?; check u true; s2=\$?; [ \$s1 = 1 ] && [ \$s2 = 0 ] && echo after"
case_ "no check at all" 1 "no check ran" "check_exit"
case_ "the label" 1 "^FAIL \[scenario\]: t" "KAMDOL_CHECK_LABEL=scenario; check t false; check_exit"

# --- Polling: a condition that becomes true, one that never does, one that stops holding.
# The conditions count their own polls in a file, so no case depends on a clock.
polls='polls() { echo . >>polls; [ "$(wc -l <polls)" -ge "$1" ]; }'
case_ "wait_for: true at the third poll" 0 "^ok: t" \
  "$polls; rm -f polls; check t 'wait_for 60 \"polls 3\"'; check_exit"
case_ "wait_for: never true" 1 "^FAIL: t" "check t 'wait_for 0.2 false'; check_exit"
case_ "wait_for: polls until the deadline" 0 "^several$" \
  "$polls; rm -f polls; wait_for 0.3 'polls 1000'; [ \$(wc -l <polls) -ge 2 ] && echo several"
case_ "wait_for: a condition in several words" 1 "wait_for takes" \
  "check t 'wait_for 1 [ 1 = 1 ]'; check_exit"
case_ "eventually: a command and its arguments" 0 "^ok: t" \
  "$polls; rm -f polls; check t 'eventually polls 3'; check_exit"
case_ "eventually: an argument with blanks stays one" 0 "^ok: t" \
  "is() { [ \"\$1\" = 'a b' ]; }; check t \"eventually is 'a b'\"; check_exit"
case_ "eventually: one condition, both clauses" 1 "^FAIL: t" \
  "KAMDOL_CHECK_DEADLINE=0.2; check t 'eventually \"true && false\"'; check_exit"
case_ "eventually: a false command" 1 "^FAIL: t" \
  "KAMDOL_CHECK_DEADLINE=0.2; check t 'eventually [ 1 = 2 ]'; check_exit"
stops='stops() { echo . >>polls; [ "$(wc -l <polls)" -lt "$1" ]; }'
case_ "holds_for: stops holding at the third poll" 1 "^FAIL: t" \
  "$stops; rm -f polls; check t 'holds_for 60 \"stops 3\"'; check_exit"
case_ "holds_for: false at once" 1 "^FAIL: t" "check t 'holds_for 0.2 false'; check_exit"
case_ "holds_for: holds throughout" 0 "^ok: t" "check t 'holds_for 0.2 true'; check_exit"
# The last poll starts after the window: a condition that stops holding right after it
# would not pass a check that ended early.
case_ "holds_for: the last poll is after the window" 0 "^late enough$" \
  "end=\$((\$(_lib_now) + 300000)); holds_for 0.3 'echo \$(_lib_now) >last'; \
   [ \$(cat last) -ge \$end ] && echo late enough"

# --- Skips exit 77 with their reason; a missing program is a skip.
case_ "skip" 77 "^SKIP: no display here$" "skip no display here; echo not reached"
case_ "need: a missing program" 77 "^SKIP: not installed: kamdol-no-such-program$" \
  "need bash kamdol-no-such-program; echo not reached"
case_ "need: programs that are there" 0 "^reached$" "need bash sed; echo reached"

if [ "$errors" -ne 0 ]; then
  echo "$errors case(s) wrong"
  exit 1
fi
echo "every case right"
