#!/usr/bin/env bash
# e2e.sh SCENARIO KAMDOL [SHOT_DIR]
#
# Drives the real program through one scenario on a display of its own, against the mock
# logind: run it as  mock_logind.sh tests/e2e/display.sh e2e.sh SCENARIO KAMDOL.
# The program's trash is a fixture in a temporary XDG_DATA_HOME, and the program runs in a
# private mount namespace where every trash folder on the machine's own volumes is covered
# by an empty directory, so emptying can reach nothing but the fixture.
set -uo pipefail

scenario=$1
kamdol=$2
shots=${3:-}

[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] && [ -n "${KAMDOL_MOCK_LOGIND_LOG:-}" ] ||
  { echo "e2e.sh: run under mock_logind.sh" >&2; exit 2; }
[ -n "${DISPLAY:-}" ] || { echo "e2e.sh: run under display.sh" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-e2e.XXXXXX") || exit 2
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL [$scenario]: $*" >&2
  failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || fail "$what"
}

# --- the trash fixture ----------------------------------------------------------------
export XDG_DATA_HOME=$work/data
trash=$XDG_DATA_HOME/Trash
mkdir -p "$trash/files/folder" "$trash/info" "$work/outside"
echo kept >"$work/outside/precious"
echo a >"$trash/files/a.txt"
echo b >"$trash/files/folder/b.txt"
ln -s "$work/outside/precious" "$trash/files/link"
for name in a.txt folder link; do
  printf '[Trash Info]\nPath=/tmp/%s\nDeletionDate=2026-12-01T10:00:00\n' "$name" \
    >"$trash/info/$name.trashinfo"
done
trash_count() { find "$trash/files" "$trash/info" -mindepth 1 | wc -l; }
trash_before=$(trash_count)

# --- the program ----------------------------------------------------------------------
shielded() {
  # Needs root for a mount namespace; without it, a run with T would reach real volumes.
  if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
    return 1
  fi
  return 0
}

start() {  # start ARGS...: starts the program and waits for its window
  if shielded; then
    mkdir -p "$work/empty"
    unshare -m --propagation private bash -c '
      empty=$1; shift
      # Each trash folder that exists on a mounted volume, covered by an empty one.
      while read -r _ _ _ _ mountpoint _; do
        mountpoint=$(printf "%b" "${mountpoint//\\/\\0}")
        for dir in "$mountpoint/.Trash" "$mountpoint/.Trash-$(id -u)"; do
          [ -d "$dir" ] && [ ! -L "$dir" ] && mount --bind "$empty" "$dir"
        done
      done </proc/self/mountinfo
      exec "$@"' shield "$work/empty" "$kamdol" "$@" >"$work/out" 2>"$work/err" &
  else
    case " $* " in
      *" T "* | *" t "*) echo "SKIP [$scenario]: needs root to shield the machine's trash"; exit 0 ;;
    esac
    "$kamdol" "$@" >"$work/out" 2>"$work/err" &
  fi
  pid=$!
  window=$(timeout 10 xdotool search --sync --name '^K a m d o l' | head -n 1)
  [ -n "$window" ] || { fail "no window appeared"; cat "$work/err" >&2; exit 1; }
}

title() { xdotool getwindowname "$window" 2>/dev/null; }
running() { kill -0 "$pid" 2>/dev/null; }
calls() { grep -cE "$1" "$KAMDOL_MOCK_LOGIND_LOG" 2>/dev/null || true; }
requests() { grep -cE 'PowerOff|Reboot' "$KAMDOL_MOCK_LOGIND_LOG" 2>/dev/null || true; }
keys() { xdotool windowactivate --sync "$window" key --clearmodifiers "$@"; }

# Waits up to $1 seconds for COMMAND to succeed.
within() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 20; i++)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}
exited() { ! running; }
titled() { [ "$(title)" = "$1" ]; }
logged() { [ "$(calls "$1")" -ge "${2:-1}" ]; }

seconds_left() {  # the number in "K a m d o l ... あと だいたい 12.3秒"
  title | sed -nE 's/^K a m d o l \.\.\. あと だいたい ([0-9]+\.[0-9])秒$/\1/p'
}

shot() {
  [ -n "$shots" ] && mkdir -p "$shots" && import -window root "$shots/$scenario.png" 2>/dev/null
}

# --- scenarios ------------------------------------------------------------------------
case $scenario in
  countdown)
    # The title runs from the stored caption through the time left to 0.0, then the
    # shutdown request; the window stays up afterwards.
    start 2
    seen=$(for ((i = 0; i < 80; i++)); do title; echo; sleep 0.05; done | sort -u)
    check "titles: $seen" grep -qE '^K a m d o l \.\.\. あと だいたい 1\.[0-9]秒$' <<<"$seen"
    check "PowerOff after 2 s" within 4 logged 'PowerOff True'
    # The request may reach the mock before the new title reaches the display.
    check "final title" within 2 titled 'K a m d o l ... あと だいたい 0.0秒'
    check "one request" [ "$(requests)" -eq 1 ]
    check "still open after the request" running
    ;;

  window)
    start 30
    shot
    geometry=$(xwininfo -id "$window")
    width=$(awk '/^ +Width:/ {print $2}' <<<"$geometry")
    height=$(awk '/^ +Height:/ {print $2}' <<<"$geometry")
    left=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
    top=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
    check "client area ${width}x$height" [ "$width" = 500 ] && [ "$height" = 40 ]
    check "centred horizontally (left $left)" [ $((left + 250 - 640)) -ge -10 ] && [ $((left + 250 - 640)) -le 10 ]
    check "centred vertically (top $top)" [ $((top + 20 - 400)) -ge -20 ] && [ $((top + 20 - 400)) -le 20 ]
    hints=$(xprop -id "$window" WM_NORMAL_HINTS)
    check "fixed size: $hints" grep -q 'minimum size: 500 by 40' <<<"$hints"
    check "fixed size: $hints" grep -q 'maximum size: 500 by 40' <<<"$hints"
    check "always on top" xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE
    check "taskbar name" xprop -id "$window" _NET_WM_ICON_NAME | grep -q '"K a m d o l"'
    # An ordinary window brought to the front stays below.
    xmessage -geometry 600x200+340+300 "an ordinary window" &
    other=$!
    ordinary=$(timeout 10 xdotool search --sync --name '^xmessage$' | head -n 1)
    xdotool windowactivate --sync "$ordinary" 2>/dev/null
    sleep 0.3
    stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | tr -d ',' | tr ' ' '\n' | grep '^0x')
    frame_of() { printf '0x%x\n' "$1"; }
    kamdol_at=$(grep -n -i "$(frame_of "$window" | sed 's/^0x0*/0x/')" <<<"$stacking" | cut -d: -f1)
    other_at=$(grep -n -i "$(frame_of "$ordinary" | sed 's/^0x0*/0x/')" <<<"$stacking" | cut -d: -f1)
    check "above the ordinary window (stacking $kamdol_at over $other_at)" \
      [ -n "$kamdol_at" ] && [ -n "$other_at" ] && [ "$kamdol_at" -gt "$other_at" ]
    shot
    kill "$other" 2>/dev/null
    ;;

  trash-then-shutdown)
    start 0 T
    check "PowerOff" within 5 logged 'PowerOff True'
    check "trash emptied ($(trash_count) left)" [ "$(trash_count)" -eq 0 ]
    check "trash folders kept" [ -d "$trash/files" ] && [ -d "$trash/info" ]
    check "a link's target outside survives" [ "$(cat "$work/outside/precious")" = kept ]
    check "one request" [ "$(requests)" -eq 1 ]
    ;;

  restart-key)
    start 30 T
    keys ctrl+r
    check "Reboot" within 5 logged 'Reboot True'
    check "title" within 2 titled 'K a m d o l ... R e b o o t'
    check "trash untouched" [ "$(trash_count)" -eq "$trash_before" ]
    check "no PowerOff" [ "$(calls PowerOff)" -eq 0 ]
    ;;

  shutdown-key-keeps-trash)
    start 30 T
    keys ctrl+d
    check "PowerOff" within 5 logged 'PowerOff True'
    check "title" within 2 titled 'K a m d o l ... S h u t d o w n'
    check "trash untouched" [ "$(trash_count)" -eq "$trash_before" ]
    ;;

  close-keys)
    for key in ctrl+c alt+c; do
      start 30
      keys "$key"
      check "$key ends the program" within 5 exited
      pid=
    done
    check "no request" [ "$(requests)" -eq 0 ]
    ;;

  inert-keys)
    start 30
    keys Escape ctrl+shift+c ctrl+shift+d alt+q
    sleep 0.5
    check "still running" running
    check "no request" [ "$(requests)" -eq 0 ]
    check "still counting" grep -q . <<<"$(seconds_left)"
    ;;

  pause-resume)
    start 30
    within 2 grep -q . <<<"$(seconds_left)"
    keys ctrl+s
    sleep 0.3
    paused=$(title)
    sleep 0.6
    check "paused: '$paused' then '$(title)'" titled "$paused"
    keys alt+s
    check "resumed" within 2 bash -c '[ "$(xdotool getwindowname '"$window"')" != "$0" ]' "$paused"
    keys s
    sleep 0.3
    paused=$(title)
    sleep 0.5
    check "a plain s pauses too" titled "$paused"
    ;;

  version)
    # The message holds the countdown and lets the message above the window; OK resumes.
    start 30
    keys ctrl+v
    box=$(timeout 10 xdotool search --sync --onlyvisible --name '^K a m d o l$' | grep -v "^$window$" | head -n 1)
    check "a message box" [ -n "$box" ]
    held=$(title)
    sleep 0.5
    check "held while the message is up" titled "$held"
    check "not kept on top meanwhile" bash -c "! xprop -id $window _NET_WM_STATE | grep -q ABOVE"
    shot
    xdotool windowactivate --sync "$box" key Return
    check "resumed after OK" within 2 bash -c '[ "$(xdotool getwindowname '"$window"')" != "$0" ]' "$held"
    check "on top again" within 2 bash -c "xprop -id $window _NET_WM_STATE | grep -q ABOVE"
    check "no request" [ "$(requests)" -eq 0 ]
    ;;

  letter-shuts-down)
    start 30
    keys Tab Tab d
    check "PowerOff" within 5 logged 'PowerOff True'
    ;;

  *)
    echo "e2e.sh: no scenario '$scenario'" >&2
    exit 2
    ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "--- program's standard error:" >&2
  cat "$work/err" >&2
  exit 1
fi
echo "ok [$scenario]"
