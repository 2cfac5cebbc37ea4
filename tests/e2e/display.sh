#!/usr/bin/env bash
# An X display for the end-to-end tests: Xvfb (1280 x 800, no TCP) with openbox as the
# window manager, on the first free display number from KAMDOL_DISPLAYS (default 70 to 89),
# so that it never takes a number someone else's display is meant to use.
#
# Sourced, a script then calls:
#   display_start    starts Xvfb and openbox and exports DISPLAY
#   display_stop     ends both (call it from the EXIT trap)
#
# Run directly, it runs one command on such a display and ends both after it:
#   display.sh COMMAND [ARGS...]

KAMDOL_DISPLAYS=${KAMDOL_DISPLAYS:-"$(seq -s " " 70 89)"}
_display_pids=()
_display_dir=

_display_wait_for() {  # up to 10 s
  local tries
  for ((tries = 0; tries < 100; tries++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  return 1
}

# openbox lists what it supports on the root window once it manages windows; the
# supporting-WM check window comes earlier, before that list is complete.
_display_wm_ready() {
  xprop -root -notype _NET_SUPPORTED | grep -q _NET_ACTIVE_WINDOW
}

display_start() {
  _display_dir=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-display.XXXXXX") || return
  local number xvfb openbox log=$_display_dir/xvfb.log
  for number in $KAMDOL_DISPLAYS; do
    # A lock file or a socket means the number is taken, even if its server is starting.
    [ -e "/tmp/.X$number-lock" ] || [ -e "/tmp/.X11-unix/X$number" ] && continue
    # -noreset: the server would otherwise reset when the probe below disconnects, and
    # openbox, connecting meanwhile, fail.
    Xvfb ":$number" -screen 0 1280x800x24 -nolisten tcp -noreset >"$log" 2>&1 &
    xvfb=$!
    # Ours only while it runs: a server that lost the race for the number has exited.
    if _display_wait_for _display_serving "$xvfb" ":$number"; then
      DISPLAY=":$number" openbox >"$_display_dir/openbox.log" 2>&1 &
      openbox=$!
      if DISPLAY=":$number" _display_wait_for _display_wm_ready; then
        _display_pids+=("$xvfb" "$openbox")
        export DISPLAY=":$number"
        return 0
      fi
      kill "$openbox" 2>/dev/null
      wait "$openbox" 2>/dev/null
    fi
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  done
  echo "display: no display started among $KAMDOL_DISPLAYS: $(cat "$log" \
    "$_display_dir/openbox.log" 2>/dev/null)" >&2
  return 1
}

_display_serving() {  # PID DISPLAY
  kill -0 "$1" 2>/dev/null && xdpyinfo -display "$2"
}

display_stop() {
  local i
  # openbox first, then the server it runs on.
  for ((i = ${#_display_pids[@]} - 1; i >= 0; i--)); do
    kill "${_display_pids[i]}" 2>/dev/null
    wait "${_display_pids[i]}" 2>/dev/null
  done
  _display_pids=()
  case $_display_dir in
    "${TMPDIR:-/tmp}"/kamdol-display.*) rm -rf "$_display_dir" ;;
  esac
  _display_dir=
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  if [ $# -lt 1 ]; then
    echo "usage: display.sh COMMAND [ARGS...]" >&2
    exit 2
  fi
  unset DISPLAY
  trap display_stop EXIT
  trap 'exit 130' INT TERM HUP
  display_start || exit 1
  status=0
  "$@" || status=$?
  # A Wine session's own processes end before their display does.
  if [ -n "${WINEPREFIX:-}" ]; then
    timeout 30 "${WINESERVER:-wineserver}" -w 2>/dev/null
  fi
  exit "$status"
fi
