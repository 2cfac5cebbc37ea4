#!/usr/bin/env bash
# display.sh COMMAND [ARGS...]
#
# Runs COMMAND on a display of its own: a fresh Xvfb (1280 × 800, no TCP) with openbox as
# the window manager, both ended when COMMAND ends. COMMAND sees DISPLAY set to it.
set -uo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-display.XXXXXX") || exit 2
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# Xvfb picks a free display number and writes it to the descriptor.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for ((i = 0; i < 200; i++)); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
[ -s "$work/display" ] || { echo "display.sh: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 2; }
export DISPLAY=":$(head -n 1 "$work/display")"

HOME=$work openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for ((i = 0; i < 200; i++)); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done

"$@" &
command=$!
wait "$command"
exit $?
