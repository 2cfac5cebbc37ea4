#!/usr/bin/env bash
# A throwaway Wine world for end-to-end tests: a temporary HOME with its own WINEPREFIX,
# whose wineboot.exe is replaced by the project's recorder, so that a shutdown or restart
# request ends up as a line in a log instead of ending anything. Optionally an Xvfb
# display with openbox, for programs that need real windows.
#
# Sourced by a test script, which then calls:
#   wine_harness_start [--display] RECORDER_EXE
#       Creates the world (about 10 s, so once per script, not per case), exports HOME,
#       XDG_*_HOME, WINEPREFIX, WINEDEBUG, WINEDLLOVERRIDES and, with --display, DISPLAY,
#       and installs an EXIT trap that calls wine_harness_stop (a caller with an EXIT trap
#       of its own calls wine_harness_stop from it).
#   wine_harness_run PROGRAM_EXE [ARGS...]
#       Runs a Windows program and waits until every process of the prefix has ended
#       (ExitWindowsEx starts wineboot detached and does not wait for it). Returns the
#       program's exit status, 124 when it had to be killed.
#   wine_harness_take_wineboot_calls
#       Prints the wineboot command lines recorded since the last call, one a line, and
#       forgets them. The "--init" that Wine itself starts with every new session is left out.
#   wine_harness_wineboot_calls
#       Prints them the same way but keeps them (to wait for one).
#   wine_harness_stop
#       Ends the prefix's processes and the display, and removes every temporary file.
# and may read WINE_HARNESS_ROOT (the temporary directory that holds everything).
#
# Run directly, it does all of that for one program:
#   wine_harness.sh [--display] RECORDER_EXE PROGRAM_EXE [ARGS...]
# prints the program's output, then each recorded wineboot call as "wineboot: LINE", and
# exits with the program's status.

WINE=${WINE:-wine}
WINESERVER=${WINESERVER:-wineserver}
# Seconds a program may run before it counts as hung.
WINE_HARNESS_TIMEOUT=${WINE_HARNESS_TIMEOUT:-60}

WINE_HARNESS_ROOT=
_wine_harness_log=

_wine_harness_fail() {
  echo "wine harness: $*" >&2
  return 1
}

# The shared display script, for --display; it brings the check library (check,
# expect_equal, fail, wait_for, skip, check_exit), which the test scripts use.
# shellcheck source=../display.sh
source "$(dirname "${BASH_SOURCE[0]}")/../display.sh"

_wine_harness_install_recorder() {
  local recorder=$1 system32=$WINEPREFIX/drive_c/windows/system32
  [ -f "$system32/wineboot.exe" ] ||
    _wine_harness_fail "no wineboot.exe in the new prefix" || return
  cp "$recorder" "$system32/wineboot.exe" || return
  # A 32-bit wineboot exists only where Wine has its 32-bit half; ExitWindowsEx starts
  # the one in system32 from either kind of process, but no real wineboot may remain.
  if [ -f "$WINEPREFIX/drive_c/windows/syswow64/wineboot.exe" ]; then
    cp "$recorder" "$WINEPREFIX/drive_c/windows/syswow64/wineboot.exe" || return
  fi
  # Prefer the file on disk to Wine's builtin wineboot, which would end the session.
  export WINEDLLOVERRIDES="mscoree,mshtml=;wineboot.exe=n"
}

wine_harness_start() {
  local display=0
  if [ "${1:-}" = "--display" ]; then
    display=1
    shift
  fi
  local recorder=${1:?wine_harness_start: recorder program missing}
  [ -f "$recorder" ] || _wine_harness_fail "no recorder at $recorder" || return
  [ -z "$WINE_HARNESS_ROOT" ] || _wine_harness_fail "already started" || return
  # Without Wine the test cannot run here: a skip, not a failure.
  need "$WINE" "$WINESERVER"

  WINE_HARNESS_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-wine.XXXXXX") || return
  trap wine_harness_stop EXIT
  trap 'exit 130' INT TERM HUP

  # Everything Wine and the tested program may write goes below the temporary HOME; the
  # XDG variables are set too, because Wine takes the trash from XDG_DATA_HOME when set.
  export HOME=$WINE_HARNESS_ROOT/home
  export XDG_DATA_HOME=$HOME/.local/share
  export XDG_CONFIG_HOME=$HOME/.config
  export XDG_CACHE_HOME=$HOME/.cache
  export WINEPREFIX=$HOME/.wine
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" || return

  if [ "$display" -eq 1 ]; then
    display_start || return
  fi

  local started=$SECONDS
  timeout 300 "$WINE" cmd /c exit >"$WINE_HARNESS_ROOT/prefix.log" 2>&1
  timeout 60 "$WINESERVER" -w
  [ -d "$WINEPREFIX/drive_c" ] ||
    _wine_harness_fail "prefix not created: $(cat "$WINE_HARNESS_ROOT/prefix.log")" || return
  echo "wine harness: prefix ready in $((SECONDS - started)) s"

  # The recorder writes through Wine's Z: drive, which maps the host's root.
  _wine_harness_log=$WINE_HARNESS_ROOT/wineboot.log
  : >"$_wine_harness_log"
  export KAMDOL_WINEBOOT_LOG="Z:$_wine_harness_log"
  _wine_harness_install_recorder "$recorder" || return

  # Every new session starts wineboot --init: seeing it proves the recorder answers.
  timeout 60 "$WINE" cmd /c exit >/dev/null 2>&1
  timeout 60 "$WINESERVER" -w
  grep -q -- '--init' "$_wine_harness_log" ||
    _wine_harness_fail "the recorder does not stand in for wineboot" || return
  : >"$_wine_harness_log"
}

wine_harness_run() {
  [ -n "$WINE_HARNESS_ROOT" ] || _wine_harness_fail "not started" || return
  local status=0
  timeout --kill-after=5 "$WINE_HARNESS_TIMEOUT" "$WINE" "$@" || status=$?
  if ! timeout "$WINE_HARNESS_TIMEOUT" "$WINESERVER" -w; then
    "$WINESERVER" -k 2>/dev/null
    [ "$status" -ne 0 ] || status=124
  fi
  return "$status"
}

wine_harness_wineboot_calls() {
  [ -n "$_wine_harness_log" ] || return 0
  grep -v -E -- '^("[^"]*"|[^ ]*) --init *$' "$_wine_harness_log"
  return 0
}

wine_harness_take_wineboot_calls() {
  wine_harness_wineboot_calls
  [ -n "$_wine_harness_log" ] && : >"$_wine_harness_log"
  return 0
}

wine_harness_stop() {
  [ -n "$WINE_HARNESS_ROOT" ] || return 0
  # Named explicitly: whatever WINEPREFIX holds, only the throwaway prefix is ended.
  if [ -d "$WINE_HARNESS_ROOT/home/.wine" ]; then
    WINEPREFIX=$WINE_HARNESS_ROOT/home/.wine "$WINESERVER" -k >/dev/null 2>&1
  fi
  display_stop
  case $WINE_HARNESS_ROOT in
    "${TMPDIR:-/tmp}"/kamdol-wine.*) rm -rf "$WINE_HARNESS_ROOT" ;;
  esac
  WINE_HARNESS_ROOT=
  _wine_harness_log=
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -uo pipefail
  start_args=()
  if [ "${1:-}" = "--display" ]; then
    start_args+=(--display)
    shift
  fi
  if [ $# -lt 2 ]; then
    echo "usage: wine_harness.sh [--display] RECORDER_EXE PROGRAM_EXE [ARGS...]" >&2
    exit 2
  fi
  recorder=$1
  shift
  wine_harness_start "${start_args[@]}" "$recorder" || exit 1
  status=0
  wine_harness_run "$@" || status=$?
  wine_harness_take_wineboot_calls | sed 's/^/wineboot: /'
  exit "$status"
fi
