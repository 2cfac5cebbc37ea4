#!/usr/bin/env bash
# An X display for the end-to-end tests: Xvfb (no TCP; a screen of KAMDOL_SCREEN, default
# 1280x800x24, and any further Xvfb options in KAMDOL_XVFB_OPTIONS, such as "-dpi 192")
# with openbox as the window manager, on the first free display number from
# KAMDOL_DISPLAYS (default 70 to 89), so that it never takes a number someone else's display
# is meant to use.
#
# Sourced, a script then calls (the check library comes with it):
#   display_start    starts Xvfb and openbox and exports DISPLAY; exits 77 (skipped)
#                    when they are not installed
#   display_stop     ends both (call it from the EXIT trap)
#
# Run directly, it runs one command on such a display and ends both after it:
#   display.sh COMMAND [ARGS...]

KAMDOL_DISPLAYS=${KAMDOL_DISPLAYS:-"$(seq -s " " 70 89)"}
KAMDOL_SCREEN=${KAMDOL_SCREEN:-1280x800x24}
KAMDOL_XVFB_OPTIONS=${KAMDOL_XVFB_OPTIONS:-}
_display_pids=()
_display_dir=

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# openbox lists what it supports on the root window once it manages windows; the
# supporting-WM check window comes earlier, before that list is complete.
_display_wm_ready() {
  xprop -root -notype _NET_SUPPORTED | grep -q _NET_ACTIVE_WINDOW
}

# Each wait ends as soon as the server or the window manager is ready, or has exited; the
# deadlines only bound a hang, so they are generous.
display_start() {
  need Xvfb openbox xdpyinfo xprop
  _display_dir=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-display.XXXXXX") || return
  local number xvfb openbox log=$_display_dir/xvfb.log
  for number in $KAMDOL_DISPLAYS; do
    _display_taken "$number" && continue
    # -noreset: the server would otherwise reset when the probe below disconnects, and
    # openbox, connecting meanwhile, fail.
    # shellcheck disable=SC2086
    Xvfb ":$number" -screen 0 "$KAMDOL_SCREEN" $KAMDOL_XVFB_OPTIONS -nolisten tcp -noreset \
      >"$log" 2>&1 &
    xvfb=$!
    # Ours only while it runs: a server that lost the race for the number has exited.
    wait_for 60 "_display_serving $xvfb :$number || ! kill -0 $xvfb"
    if _display_serving "$xvfb" ":$number"; then
      DISPLAY=":$number" openbox >"$_display_dir/openbox.log" 2>&1 &
      openbox=$!
      DISPLAY=":$number" wait_for 60 "_display_wm_ready || ! kill -0 $openbox"
      if kill -0 "$openbox" 2>/dev/null && DISPLAY=":$number" _display_wm_ready; then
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

# A number is taken while the server named in its lock file runs, or while that file is
# still being written. A lock left by a server that was killed (a test ended by its timeout)
# is stale: the X server itself replaces it when it finds its process gone, so such a number
# is free, and a run of killed tests cannot use up every number.
_display_taken() {  # NUMBER
  local lock=/tmp/.X$1-lock pid
  [ -e "$lock" ] || return 1
  pid=$(tr -dc 0-9 <"$lock" 2>/dev/null)
  [ -z "$pid" ] || kill -0 "$pid" 2>/dev/null
}

_display_serving() {  # PID DISPLAY
  kill -0 "$1" 2>/dev/null && xdpyinfo -display "$2" >/dev/null 2>&1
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
