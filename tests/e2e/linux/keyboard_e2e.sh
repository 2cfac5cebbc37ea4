#!/usr/bin/env bash
# keyboard_e2e.sh SCENARIO KAMDOL
#
# The keys on other keyboard layouts, typed by keycode as a keyboard types them, on a
# display of its own against the mock logind: run it as
#   mock_logind.sh tests/e2e/display.sh keyboard_e2e.sh SCENARIO KAMDOL
# Each scenario is a function scenario_NAME below, and one ctest entry. Every wait is for a
# condition, with a deadline that only bounds a hang.
set -uo pipefail

scenario=$1
kamdol=$2

# shellcheck source=../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
KAMDOL_CHECK_LABEL=$scenario
# shellcheck source=program.sh
source "$(dirname "${BASH_SOURCE[0]}")/program.sh"
program_setup keyboard
need setxkbmap
/usr/bin/python3 -c 'import ctypes; ctypes.CDLL("libXtst.so.6")' 2>/dev/null ||
  skip "libXtst is not installed"

# xkb_keys.py types in the group the keyboard is in; xdotool would switch to the first.
typist=$(dirname "${BASH_SOURCE[0]}")/xkb_keys.py
type_keys() { "$typist" type "$@"; }
# The modifiers' keycodes on a PC keyboard, in every layout here.
ctrl=37
alt=64

counting_shown() { title | grep -qE '^K a m d o l \.\.\. あと だいたい [0-9]+\.[0-9]秒$'; }
# The title stays as it is for 2 s: twenty ticks of a running countdown, longer than a
# loaded machine holds the program up.
steady() {
  local now
  now=$(title)
  [ -n "$now" ] && holds_for 2 'titled "$now"'
}
focused() {
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  eventually counting_shown
}

# Ctrl+C, Ctrl+S, Alt+D and D alone do on each layout what they do on the US one, typed on
# the keys that carry them there. Each row: setxkbmap's layout and variant, the group locked
# (1: the second layout), the keycodes of C, S and D, and keys that must do nothing.
layout_rows() {
  local row layout variant group c s d inert before
  for row in "$@"; do
    IFS='|' read -r layout variant group c s d inert <<<"$row"
    KAMDOL_CHECK_LABEL="$scenario: $layout${variant:+($variant)}, group $group"
    setxkbmap -layout "$layout" ${variant:+-variant "$variant"} || { fail "setxkbmap"; continue; }
    "$typist" group "$group" || { fail "the group locked"; continue; }
    before=$(requests)
    # Longer than every deadline here, so no title is held by the count running out.
    start 120
    focused
    # shellcheck disable=SC2086
    [ -z "$inert" ] || type_keys $inert
    type_keys "$ctrl+$s"
    check "Ctrl+S holds the count (the keys before it did nothing)" 'eventually steady'
    check "still running, no request" 'running && [ "$(requests)" -eq "$before" ]'
    # The mock logind takes each request at once, and the window stays: the next command
    # asks again.
    type_keys "$alt+$d"
    check "Alt+D shuts down" 'eventually "[ \$(requests) -eq $((before + 1)) ] && logged PowerOff"'
    type_keys "$d"
    check "D alone shuts down" 'eventually "[ \$(requests) -eq $((before + 2)) ]"'
    type_keys "$ctrl+$c"
    check "Ctrl+C ends the program" 'eventually exited'
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
  done
  KAMDOL_CHECK_LABEL=$scenario
  check "only shutdowns asked for" '[ "$(calls Reboot)" -eq 0 ]'
}

# Layouts without a Latin letter on the keys (Russian alone, or locked on beside US): the
# keys count by their place, the US layout's C, S and D.
scenario_layouts-without-latin() {
  layout_rows "ru||0|54|39|40|" "us,ru||1|54|39|40|"
}

# Layouts with Latin letters keep their own: Dvorak has its C, S and D elsewhere, and the
# US places of C and D are J and E there.
scenario_layouts-latin() {
  layout_rows "us||0|54|39|40|" "de||0|54|39|40|" "fr||0|54|39|40|" \
    "us|dvorak|0|31|47|43|$ctrl+54 $alt+40"
}

# --------------------------------------------------------------------------------------
run_scenario "$scenario"
