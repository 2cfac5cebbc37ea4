#!/usr/bin/env bash
# wayland_e2e.sh SCENARIO KAMDOL
#
# The real program on a Wayland compositor with no X server (no XWayland), against the mock
# logind: run it as  mock_logind.sh wayland_e2e.sh SCENARIO KAMDOL. Each scenario is a
# function scenario_NAME below, and one ctest entry. Waits are for conditions, with deadlines
# that only bound a hang.
set -uo pipefail

scenario=$1
kamdol=$2

# shellcheck source=../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
# shellcheck source=../wayland.sh
source "$(dirname "${BASH_SOURCE[0]}")/../wayland.sh"
KAMDOL_CHECK_LABEL=$scenario

[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] && [ -n "${KAMDOL_MOCK_LOGIND_LOG:-}" ] ||
  { echo "wayland_e2e.sh: run under mock_logind.sh" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-wayland-e2e.XXXXXX") || exit 2
pid=
helpers=()
cleanup() {
  local helper
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  for helper in "${helpers[@]}"; do
    kill "$helper" 2>/dev/null
    wait "$helper" 2>/dev/null
  done
  wayland_stop
  [ -n "${_display_dir:-}" ] && display_stop
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP
export XDG_DATA_HOME=$work/data
mkdir -p "$XDG_DATA_HOME"

stacking_line="kamdol: the window cannot be kept above other windows on this session (Wayland)"

start() {
  "$kamdol" "$@" >"$work/out" 2>"$work/err" &
  pid=$!
}
running() { kill -0 "$pid" 2>/dev/null; }
exited() { ! running; }
calls() { grep -cE "$1" "$KAMDOL_MOCK_LOGIND_LOG" 2>/dev/null || true; }
logged() { [ "$(calls "$1")" -ge "${2:-1}" ]; }
requests() { calls 'PowerOff|Reboot'; }
said() { [ "$(cat "$work/err")" = "$1" ]; }

# --- weston ---------------------------------------------------------------------------

# Natively on Wayland: the count runs out and the shutdown is asked for; the program says
# once that it cannot stay above the other windows, and nothing else.
scenario_weston-countdown() {
  wayland_start weston || exit 1
  start 3
  check "PowerOff when the time is up" 'eventually logged "PowerOff True"'
  check "one request, and no other after it" 'holds_for 1 "[ \$(requests) -eq 1 ]"'
  check "still open after the request" running
  expect_equal "what it says" "$(cat "$work/err")" "$stacking_line"
}

# --- sway -----------------------------------------------------------------------------

# The program's window in sway's tree: FIELD of it (name, focused, type, width, height),
# or nothing while there is none.
view() {
  swaymsg -t get_tree 2>/dev/null | /usr/bin/python3 -c '
import json, sys
def views(node):
    if node.get("pid"):
        yield node
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        yield from views(child)
for node in views(json.load(sys.stdin)):
    if (node.get("name") or "").startswith("K a m d o l"):
        field = sys.argv[1]
        value = node["window_rect"][field] if field in ("width", "height") else node.get(field)
        print(value)
        break
' "$1"
}
title() { view name; }
titled() { [ "$(title)" = "$1" ]; }
steady() {
  local now
  now=$(title)
  [ -n "$now" ] && holds_for 1 'titled "$now"'
}
changes_from() { ! titled "$1"; }
counting_shown() { title | grep -qE '^K a m d o l \.\.\. あと だいたい [0-9]+\.[0-9]秒$'; }

# wtype makes a virtual keyboard for each run: while it is the only keyboard, its coming
# and going takes the keyboard from the seat, and a key typed meanwhile can be lost. One
# that stays for the whole scenario keeps the seat's keyboard there.
keep_a_keyboard() {
  wtype -s 600000 &
  helpers+=($!)
}
keys() { wtype "$@"; }

sway_window_up() {
  start "$@"
  check "the window is in sway's tree, focused" \
    'eventually "[ \"\$(view focused)\" = True ] || ! running"'
  [ "$(view focused)" = True ] || { cat "$work/err" >&2; exit 1; }
}

# The keys and the size natively under sway: pause and resume, a letter alone, Ctrl+C.
scenario_sway-keys() {
  local paused
  need wtype
  wayland_start sway || exit 1
  keep_a_keyboard
  sway_window_up 30
  # sway floats a window whose size is fixed, at that size.
  expect_equal "client area" "$(view width)x$(view height)" 500x40
  eventually counting_shown
  keys -M ctrl -k s -m ctrl
  check "Ctrl+S holds the title" 'eventually steady'
  paused=$(title)
  keys -M alt -k s -m alt
  check "Alt+S resumes from '$paused'" 'eventually changes_from "$paused"'
  keys -M ctrl -k c -m ctrl
  check "Ctrl+C ends the program" 'eventually exited'
  expect_equal "what it said" "$(cat "$work/err")" "$stacking_line"
  pid=
  sway_window_up 30
  keys -k d
  check "d alone shuts down" 'eventually logged "PowerOff True"'
  check "title" 'eventually titled "K a m d o l ... S h u t d o w n"'
  check "one request" '[ "$(requests)" -eq 1 ]'
}

# --- no platform ----------------------------------------------------------------------

# Qt finds its platform plugins where the qt.conf beside the program says: a copy of the
# program with one that names a folder holding only the plugins NAME... is a machine where
# only those are installed.
program_with_plugins() {  # DIR NAME...: the copy, DIR/kamdol
  local dir=$1 name installed
  shift
  installed=$(qtpaths6 -query QT_INSTALL_PLUGINS) || return 1
  mkdir -p "$dir/plugins/platforms"
  for name in "$@"; do
    cp "$installed/platforms/libq$name.so" "$dir/plugins/platforms/" || return 1
  done
  cp "$kamdol" "$dir/kamdol" || return 1
  printf '[Paths]\nPlugins = %s/plugins\n' "$dir" >"$dir/qt.conf"
}

# Where no platform can start, the program says so in one line and exits with status 1,
# as without a display: never Qt's list of plugins, never an abort. Each row: the display
# server, the plugins there are, what it says.
scenario_no-platform() {
  local row server plugins expected status
  need qtpaths6
  # shellcheck source=../display.sh
  source "$(dirname "${BASH_SOURCE[0]}")/../display.sh"
  for row in "wayland||wayland" "wayland|xcb offscreen|wayland" "x11||xcb"; do
    IFS='|' read -r server plugins expected <<<"$row"
    KAMDOL_CHECK_LABEL="$scenario: $server, plugins: ${plugins:-none}"
    rm -rf "$work/copy"
    # shellcheck disable=SC2086
    program_with_plugins "$work/copy" $plugins || { fail "the copy with its plugins"; continue; }
    case $server in
      wayland) wayland_start weston || exit 1 ;;
      x11) display_start || exit 1 ;;
    esac
    env -u QT_QPA_PLATFORM timeout 30 "$work/copy/kamdol" 0 >"$work/out" 2>"$work/err"
    status=$?
    expect_equal "exit status" "$status" 1
    expect_equal "what it says" "$(cat "$work/err")" \
      "kamdol: no graphical display (Qt cannot start its platform $expected)"
    case $server in
      wayland) wayland_stop ;;
      x11) display_stop ;;
    esac
  done
  KAMDOL_CHECK_LABEL=$scenario
  check "no request" '[ "$(requests)" -eq 0 ]'
}

# --------------------------------------------------------------------------------------
if ! declare -F "scenario_$scenario" >/dev/null; then
  echo "$(basename "$0"): no scenario '$scenario'" >&2
  exit 2
fi
"scenario_$scenario"
if [ "$check_failures" -gt 0 ] && [ -s "$work/err" ]; then
  echo "--- program's standard error:" >&2
  cat "$work/err" >&2
fi
check_exit
