#!/usr/bin/env bash
# stalled_volume.sh KAMDOL STALLED_FUSE
#
# `kamdol 0 T` with a volume mounted whose FUSE server has stalled: the home trash is
# emptied, the stalled volume is named on standard error, and PowerOff reaches the mock
# logind within 30 seconds of the start. Run under mock_logind.sh. Everything happens in a
# private mount namespace, where the machine's own trash folders are covered by an empty
# directory and the stalled mount is seen by nothing else; the home trash is a fixture in
# a temporary XDG_DATA_HOME. Needs root and /dev/fuse; skips (77) without them.
set -uo pipefail

kamdol=$1
stalled_fuse=$2
# shellcheck source=../e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"

[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] && [ -n "${KAMDOL_MOCK_LOGIND_LOG:-}" ] ||
  { echo "stalled_volume.sh: run under mock_logind.sh" >&2; exit 2; }

if [ "${1:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root for a private mount namespace"
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  unshare -m true 2>/dev/null || skip "no mount namespaces here"
  exec unshare -m --propagation private bash "$0" --inside "$kamdol" "$stalled_fuse"
fi
kamdol=$2
stalled_fuse=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-stalled.XXXXXX") || exit 2
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do
    kill -KILL "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
  # Gone with the server, the mount answers at once (ENOTCONN) and can be taken down.
  umount -l "$work/stalled" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Each trash folder on the machine's volumes, covered by an empty one. Done before the
# stalled mount exists: looking at it would hang this script.
mkdir -p "$work/empty"
while read -r _ _ _ _ mountpoint _; do
  mountpoint=$(printf "%b" "${mountpoint//\\/\\0}")
  for dir in "$mountpoint/.Trash" "$mountpoint/.Trash-$(id -u)"; do
    [ -d "$dir" ] && [ ! -L "$dir" ] && mount --bind "$work/empty" "$dir"
  done
done </proc/self/mountinfo

export XDG_DATA_HOME=$work/data
export HOME=$work/home
trash=$XDG_DATA_HOME/Trash
mkdir -p "$trash/files/folder" "$trash/info" "$HOME"
echo a >"$trash/files/a.txt"
echo b >"$trash/files/folder/b.txt"
for name in a.txt folder; do
  printf '[Trash Info]\nPath=/tmp/%s\nDeletionDate=2026-12-01T10:00:00\n' "$name" \
    >"$trash/info/$name.trashinfo"
done
trash_count() { find "$trash/files" "$trash/info" -mindepth 1 | wc -l; }

mkdir -p "$work/stalled"
"$stalled_fuse" "$work/stalled" >"$work/fuse.out" 2>"$work/fuse.err" &
pids+=($!)
# Only mountinfo may be read: a look at the mount point itself would hang.
mounted() { grep -q " fuse.stalled " /proc/self/mountinfo; }
if ! wait_for 10 mounted; then
  # An older kernel or a restricted container may refuse FUSE mounts even to root.
  skip "could not mount FUSE here: $(cat "$work/fuse.err")"
fi

started=$(date +%s%N)
QT_QPA_PLATFORM=offscreen "$kamdol" 0 T >"$work/out" 2>"$work/err" &
program=$!
pids+=("$program")

requested() { grep -q 'PowerOff True' "$KAMDOL_MOCK_LOGIND_LOG"; }
check "PowerOff within 30 s of the start" 'wait_for 30 requested'
echo "PowerOff after $((($(date +%s%N) - started) / 1000000)) ms"
check "the home trash emptied ($(trash_count) left)" '[ "$(trash_count)" -eq 0 ]'
check "the trash folders kept" '[ -d "$trash/files" ] && [ -d "$trash/info" ]'
check "the stalled volume named on standard error" \
  'grep -qF "cannot empty trash: $work/stalled" "$work/err"'
check "named in one line" '[ "$(grep -c "stalled" "$work/err")" -eq 1 ]'
check "one request" '[ "$(grep -c "PowerOff" "$KAMDOL_MOCK_LOGIND_LOG")" -eq 1 ]'
check "the window stays after the request" 'kill -0 "$program"'
# Children of the program that still run (a zombie has ended).
running_children() {
  local child
  for child in $(cat "/proc/$program/task/"*/children 2>/dev/null); do
    local state
    state=$(awk '{ print $3 }' "/proc/$child/stat" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = Z ] || echo "$child"
  done
}
check "no emptier left running" 'wait_for 5 "[ -z \"\$(running_children)\" ]"'

if [ "$check_failures" -gt 0 ]; then
  echo "--- standard error of the program:"
  cat "$work/err"
fi
check_exit
