#!/usr/bin/env bash
# trash_volumes.sh SCENARIO KAMDOL STALLED_FUSE TRASH_BOUND_RUN
#
# `kamdol 0 T` with volumes of the test's own mounted: stalled (one, or twenty beside good
# ones), slow, read-only, endless, and a home trash that leads through another user's
# links. Run under mock_logind.sh; every scenario of the program ends with PowerOff at the
# mock. The endless volume's scenario runs the program's emptying through TRASH_BOUND_RUN
# instead, with a total bound of a few seconds rather than the program's ten minutes.
# Everything happens in a private mount namespace, where the machine's own trash folders
# are covered by an empty directory and the test's volumes are seen by nothing else; the
# home trash is a fixture in a temporary directory. Needs root
# (and /dev/fuse for the stalled volumes); skips (77) without them. Each scenario is a
# function scenario_NAME below. Every process a scenario starts, and whatever those start,
# is ended with it: the scenario fails if one still runs after.
set -uo pipefail

scenario=$1
kamdol=$2
stalled_fuse=$3
bound_run=$4
# shellcheck source=../e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"
KAMDOL_CHECK_LABEL=trash_$scenario

[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] && [ -n "${KAMDOL_MOCK_LOGIND_LOG:-}" ] ||
  { echo "trash_volumes.sh: run under mock_logind.sh" >&2; exit 2; }

if [ "${5:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root for a private mount namespace"
  unshare -m true 2>/dev/null || skip "no mount namespaces here"
  exec unshare -m --propagation private bash "$0" "$scenario" "$kamdol" "$stalled_fuse" \
    "$bound_run" --inside
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-volumes.XXXXXX") || exit 2
chmod 755 "$work"
# Every program this run starts carries this in its environment, the program's own
# children too (the program reads nothing of it), so that one left behind is found even
# once its parent has gone and init has taken it.
export KAMDOL_TRASH_VOLUMES_RUN=$work
pids=()
stalled_mounts=()

# The processes below PID, children before their own children, read from the process
# table; a program under a wrapper (strace) is a child of the wrapper.
descendants() {
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do
    echo "$child"
    descendants "$child"
  done
}

# Processes of this run that still run: started with the run's mark in their environment.
# Read by bash alone, so that the looking starts nothing that carries the mark itself.
leftovers() {
  local environ pid entry state entries
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    mapfile -d '' entries 2>/dev/null <"$environ" || continue
    for entry in "${entries[@]}"; do
      if [ "$entry" = "KAMDOL_TRASH_VOLUMES_RUN=$work" ]; then
        read -r _ _ state _ 2>/dev/null <"/proc/$pid/stat"
        [ "${state:-Z}" = Z ] || echo "$pid"
        break
      fi
    done
  done
}

# Kills everything this script started, whatever has become of the processes between:
# the whole tree is read first, so that nothing is taken by init before its turn.
end_everything() {
  local pid tree
  tree=$(descendants $$)
  for pid in "${pids[@]}" $tree; do
    kill -KILL "$pid" 2>/dev/null
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null
  done
}

cleanup() {
  local mount
  end_everything
  # Gone with its server, a FUSE mount answers at once (ENOTCONN) and can be taken down.
  for mount in "${stalled_mounts[@]}"; do
    umount -l "$mount" 2>/dev/null
  done
  while read -r _ _ _ _ mount _; do
    [[ $mount == "$work"/* ]] && umount -l "$mount" 2>/dev/null
  done < <(tac /proc/self/mountinfo)
  rm -rf "$work"
}
trap cleanup EXIT

# Each trash folder on the machine's volumes, covered by an empty one. Done before any
# stalled mount exists: looking at one would hang this script.
mkdir -p "$work/empty"
while read -r _ _ _ _ mountpoint _; do
  mountpoint=$(printf "%b" "${mountpoint//\\/\\0}")
  for dir in "$mountpoint/.Trash" "$mountpoint/.Trash-$(id -u)"; do
    [ -d "$dir" ] && [ ! -L "$dir" ] && mount --bind "$work/empty" "$dir"
  done
done </proc/self/mountinfo

export XDG_DATA_HOME=$work/data
export HOME=$work/home
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_DATA_HOME" "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
uid=$(id -u)

# --- fixtures -------------------------------------------------------------------------

# fill_trash TRASH COUNT: COUNT small files in TRASH/files, each with its .trashinfo.
fill_trash() {
  local trash=$1 count=$2 i
  mkdir -p "$trash/files" "$trash/info"
  chmod 700 "$trash"
  for ((i = 0; i < count; i++)); do
    printf 'x' >"$trash/files/f$i"
    printf '[Trash Info]\nPath=/tmp/f%s\nDeletionDate=2026-12-01T10:00:00\n' "$i" \
      >"$trash/info/f$i.trashinfo"
  done
}
entries() { find "$1/files" "$1/info" -mindepth 1 2>/dev/null | wc -l; }

# volume NAME: a tmpfs of its own at $work/NAME, mounted after those made before it.
volume() {
  mkdir -p "$work/$1"
  mount -t tmpfs -o size=256m,mode=0755 "kamdol-$1" "$work/$1"
}

# stalled NAME: a FUSE volume at $work/NAME whose server answers nothing.
stalled() {
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  mkdir -p "$work/$1"
  "$stalled_fuse" "$work/$1" >"$work/$1.out" 2>"$work/$1.err" &
  pids+=($!)
  stalled_mounts+=("$work/$1")
  # Only mountinfo may be read: a look at the mount point itself would hang.
  local mounted="grep -qF ' $work/$1 ' /proc/self/mountinfo"
  # An older kernel or a restricted container may refuse FUSE mounts even to root.
  wait_for 10 "$mounted" || skip "could not mount FUSE here: $(cat "$work/$1.err")"
}

# run_program [WRAPPER...]: starts `kamdol 0 T`, under WRAPPER when given; $program, $started.
run_program() {
  : >"$work/err"
  started=$(date +%s%N)
  QT_QPA_PLATFORM=offscreen "$@" "$kamdol" 0 T >"$work/out" 2>>"$work/err" &
  program=$!
  pids+=("$program")
}
requests() { grep -c 'PowerOff True' "$KAMDOL_MOCK_LOGIND_LOG"; }
requested() { [ "$(requests)" -ge "${1:-1}" ]; }
elapsed_ms() { echo $((($(date +%s%N) - started) / 1000000)); }
# Lines of the program's standard error that hold TEXT.
lines_with() { grep -cF -- "$1" "$work/err"; }
given_up() { grep -q 'given up' "$work/err"; }
home_trash_folders_kept() { [ -d "$XDG_DATA_HOME/Trash/files" ] && [ -d "$XDG_DATA_HOME/Trash/info" ]; }
end_program() {
  kill "$program" 2>/dev/null
  wait "$program" 2>/dev/null
}

# --- scenarios ------------------------------------------------------------------------

# A volume whose server has stalled: the home trash is still emptied, the stalled volume
# is named in one line, and the shutdown comes.
scenario_stalled() {
  fill_trash "$XDG_DATA_HOME/Trash" 2
  mkdir "$XDG_DATA_HOME/Trash/files/folder"
  echo b >"$XDG_DATA_HOME/Trash/files/folder/b.txt"
  stalled stalled
  run_program
  check "PowerOff within 30 s of the start" 'wait_for 30 requested'
  echo "PowerOff after $(elapsed_ms) ms"
  check "the home trash emptied" '[ "$(entries "$XDG_DATA_HOME/Trash")" -eq 0 ]'
  check "the trash folders kept" home_trash_folders_kept
  check "the stalled volume named on standard error" \
    'grep -qF "cannot empty trash: $work/stalled" "$work/err"'
  expect_equal "named in one line" "$(lines_with stalled)" 1
  expect_equal "one request" "$(requests)" 1
  check "the window stays after the request" 'kill -0 "$program"'
  check "no emptier left running" 'wait_for 5 "[ -z \"\$(running_children)\" ]"'
}

# Children of the program that still run (a zombie has ended).
running_children() {
  local child state
  for child in $(cat "/proc/$program/task/"*/children 2>/dev/null); do
    state=$(awk '{ print $3 }' "/proc/$child/stat" 2>/dev/null)
    [ -z "$state" ] || [ "$state" = Z ] || echo "$child"
  done
}

# Every removal made to wait, as on a cold USB disk or a slow SD card: the volume is
# emptied to the end, however long that takes beyond the watchdog's 10 s.
scenario_slow() {
  need strace
  local slowed=(strace -f -qq -o /dev/null --seccomp-bpf -e trace=unlinkat
    -e inject=unlinkat:delay_enter=25000)
  # A container may forbid tracing even to root.
  "${slowed[@]}" true 2>/dev/null || skip "strace cannot trace here"
  volume slow
  fill_trash "$work/slow/.Trash-$uid" 250
  # 500 removals of 25 ms each: 12.5 s, and never 10 s without a call coming back.
  run_program "${slowed[@]}"
  check "PowerOff in the end" 'wait_for 60 requested'
  local took
  took=$(elapsed_ms)
  echo "PowerOff after $took ms"
  check "the removals were slowed past the watchdog's time" '[ "$took" -gt 10000 ]'
  expect_equal "the slow volume emptied to the end" "$(entries "$work/slow/.Trash-$uid")" 0
  check "nothing given up" '! given_up'
  expect_equal "no line of the program's" "$(grep -c "^kamdol" "$work/err")" 0
}

# A read-only volume with a full trash, one with an empty trash, then a writable one: one
# line for the first, nothing for the second, and the third emptied.
scenario_read_only() {
  volume full
  fill_trash "$work/full/.Trash-$uid" 2000
  mount -o remount,ro "$work/full"
  volume empty-ro
  mkdir -p "$work/empty-ro/.Trash-$uid/files" "$work/empty-ro/.Trash-$uid/info"
  chmod 700 "$work/empty-ro/.Trash-$uid"
  mount -o remount,ro "$work/empty-ro"
  volume after
  fill_trash "$work/after/.Trash-$uid" 10
  run_program
  check "PowerOff" 'wait_for 30 requested'
  echo "PowerOff after $(elapsed_ms) ms"
  expect_equal "one line in all" "$(wc -l <"$work/err")" 1
  expect_equal "the line names the read-only volume and the reason" \
    "$(lines_with "cannot empty trash: $work/full: Read-only file system")" 1
  expect_equal "nothing about the volume with an empty trash" "$(lines_with empty-ro)" 0
  expect_equal "the read-only trash as it was" "$(entries "$work/full/.Trash-$uid")" 4000
  expect_equal "the volume after it emptied" "$(entries "$work/after/.Trash-$uid")" 0
}

# A FUSE volume whose server has gone answers everything at once with ENOTCONN: one line,
# and the volume after it is emptied.
scenario_server_gone() {
  stalled gone
  kill -KILL "${pids[-1]}"
  wait "${pids[-1]}" 2>/dev/null
  volume after
  fill_trash "$work/after/.Trash-$uid" 10
  run_program
  check "PowerOff" 'wait_for 30 requested'
  echo "PowerOff after $(elapsed_ms) ms"
  expect_equal "one line in all" "$(wc -l <"$work/err")" 1
  expect_equal "the line names the volume and the reason" \
    "$(lines_with "cannot empty trash: $work/gone: Transport endpoint is not connected")" 1
  expect_equal "the volume after it emptied" "$(entries "$work/after/.Trash-$uid")" 0
}

# Two stalled volumes and a good one mounted after them: each stalled one is given up
# after its own watchdog time, and the good one is emptied before the shutdown.
scenario_two_stuck() {
  volume before
  fill_trash "$work/before/.Trash-$uid" 10
  stalled stuck-1
  stalled stuck-2
  volume good
  fill_trash "$work/good/.Trash-$uid" 10
  run_program
  check "PowerOff within 45 s" 'wait_for 45 requested'
  echo "PowerOff after $(elapsed_ms) ms"
  expect_equal "the volume before them emptied" "$(entries "$work/before/.Trash-$uid")" 0
  expect_equal "the good volume after them emptied" "$(entries "$work/good/.Trash-$uid")" 0
  expect_equal "the first stalled volume named in one line" "$(lines_with "$work/stuck-1")" 1
  expect_equal "the second stalled volume named in one line" "$(lines_with "$work/stuck-2")" 1
  expect_equal "two lines in all" "$(wc -l <"$work/err")" 2
  check "no emptier left running" 'wait_for 5 "[ -z \"\$(running_children)\" ]"'
}

# Twenty stalled volumes between two good ones, and a full home trash: the volumes are
# emptied side by side, so the stalled ones cost about one watchdog time together, not ten
# seconds each (200 s), and both good ones are emptied before the shutdown.
scenario_many_stuck() {
  local i
  fill_trash "$XDG_DATA_HOME/Trash" 10
  volume good-1
  fill_trash "$work/good-1/.Trash-$uid" 10
  for ((i = 1; i <= 20; i++)); do
    stalled "stuck-$i"
  done
  volume good-2
  fill_trash "$work/good-2/.Trash-$uid" 10
  run_program
  # The emptying starts with the program's first child, once the window is up.
  check "the emptying started" "wait_for 60 '[ -n \"\$(cat /proc/$program/task/*/children 2>/dev/null)\" ]'"
  echo "emptying started after $(elapsed_ms) ms"
  started=$(date +%s%N)
  check "PowerOff within 30 s of the emptying's start" 'wait_for 30 requested'
  echo "PowerOff $(elapsed_ms) ms after the emptying's start"
  expect_equal "the home trash emptied" "$(entries "$XDG_DATA_HOME/Trash")" 0
  expect_equal "the good volume before them emptied" "$(entries "$work/good-1/.Trash-$uid")" 0
  expect_equal "the good volume after them emptied" "$(entries "$work/good-2/.Trash-$uid")" 0
  local named=0
  for ((i = 1; i <= 20; i++)); do
    [ "$(lines_with "cannot empty trash: $work/stuck-$i: no progress")" -eq 1 ] && named=$((named + 1))
  done
  expect_equal "each stalled volume named in one line" "$named" 20
  expect_equal "twenty lines in all" "$(wc -l <"$work/err")" 20
  expect_equal "one request" "$(requests)" 1
  check "no emptier left running" 'wait_for 5 "[ -z \"\$(running_children)\" ]"'
}

# A FUSE volume whose trash lists new entries for ever, each removal answered at once, so
# no watchdog fires: the emptying is given up at the total bound (3 s here, through
# trash_bound_run; 10 min in the program) with one line, and the volume after it and the
# home trash are emptied all the same.
scenario_endless() {
  [ -c /dev/fuse ] || skip "no /dev/fuse"
  fill_trash "$XDG_DATA_HOME/Trash" 10
  mkdir -p "$work/endless"
  "$stalled_fuse" --endless-trash "$work/endless" >"$work/endless.out" 2>"$work/endless.err" &
  pids+=($!)
  stalled_mounts+=("$work/endless")
  wait_for 10 "grep -qF ' $work/endless ' /proc/self/mountinfo" ||
    skip "could not mount FUSE here: $(cat "$work/endless.err")"
  check "the endless trash is there" '[ -d "$work/endless/.Trash-$uid/files" ]'
  volume after
  fill_trash "$work/after/.Trash-$uid" 10
  : >"$work/err"
  started=$(date +%s%N)
  "$bound_run" 2000 3000 2>"$work/err" &
  local run=$!
  pids+=("$run")
  check "done within the bound and a little more" "wait_for 20 '! kill -0 $run 2>/dev/null'"
  local took
  took=$(elapsed_ms)
  echo "done after $took ms"
  check "not before the bound" '[ "$took" -ge 3000 ]'
  expect_equal "one line in all" "$(wc -l <"$work/err")" 1
  expect_equal "the line names the endless volume and the bound" \
    "$(lines_with "cannot empty trash: $work/endless: not done within 3 s, given up")" 1
  expect_equal "the volume after it emptied" "$(entries "$work/after/.Trash-$uid")" 0
  expect_equal "the home trash emptied" "$(entries "$XDG_DATA_HOME/Trash")" 0
}

# Standard error a pipe whose reader has gone (`kamdol 0 T 2>&1 | head -c0`, an ssh
# connection that dropped), SIGPIPE left as a shell leaves it: the line about the stalled
# volume cannot be written, and the shutdown still comes, the window staying after it.
scenario_stderr_gone() {
  fill_trash "$XDG_DATA_HOME/Trash" 2
  stalled stalled
  started=$(date +%s%N)
  QT_QPA_PLATFORM=offscreen /usr/bin/python3 -c '
import os, signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
reader, writer = os.pipe()
os.close(reader)
os.dup2(writer, 2)
os.close(writer)
os.execv(sys.argv[1], sys.argv[1:])
' "$kamdol" 0 T >"$work/out" &
  program=$!
  pids+=("$program")
  check "PowerOff within 30 s of the start" 'wait_for 30 requested'
  echo "PowerOff after $(elapsed_ms) ms"
  check "the window stays after the request" 'kill -0 "$program"' || {
    wait "$program"
    echo "the program ended with status $?"
  }
  expect_equal "the home trash emptied" "$(entries "$XDG_DATA_HOME/Trash")" 0
  expect_equal "one request" "$(requests)" 1
}

# Root started with a user's HOME (sudo -E): that user's links and directories on the way
# to the home trash lead to a directory of root's. It stays whole, one line says why, and
# the volumes are still emptied.
scenario_root_with_a_users_home() {
  [ "$uid" -eq 0 ] || skip "needs to run as root"
  unset XDG_DATA_HOME
  local user=65534 layout precious home
  volume volume
  for layout in share-is-a-link trash-is-a-link local-is-theirs; do
    precious=$work/precious-$layout
    home=$work/home-$layout
    mkdir -p "$precious" "$home/.local"
    fill_trash "$precious/Trash" 3
    chmod 755 "$precious/Trash"
    case $layout in
      share-is-a-link)  # ~/.local/share: the user's link to root's directory
        ln -s "$precious" "$home/.local/share"
        chown -h "$user" "$home/.local/share" ;;
      trash-is-a-link)  # ~/.local/share/Trash: the user's link to root's trash-like tree
        mkdir "$home/.local/share"
        ln -s "$precious/Trash" "$home/.local/share/Trash"
        chown -h "$user" "$home/.local/share/Trash" ;;
      local-is-theirs)  # ~/.local is the user's, with a tree of root's inside
        mv "$precious" "$home/.local/share"
        precious=$home/.local/share
        chown "$user" "$home/.local" ;;
    esac
    chown "$user" "$home"
    fill_trash "$work/volume/.Trash-$uid" 3
    HOME=$home run_program
    KAMDOL_CHECK_LABEL=trash_${scenario}_$layout
    check "PowerOff" "wait_for 30 'requested $((++runs))'"
    expect_equal "root's directory untouched" "$(entries "$precious/Trash")" 6
    expect_equal "one line" "$(wc -l <"$work/err")" 1
    check "the line names the home trash's way" 'grep -qF "cannot empty trash: $home/.local" "$work/err"'
    expect_equal "the volume emptied all the same" "$(entries "$work/volume/.Trash-$uid")" 0
    [ "$check_failures" -eq 0 ] || cat "$work/err"
    end_program
  done
}
runs=0

if ! declare -F "scenario_$scenario" >/dev/null; then
  echo "trash_volumes.sh: no scenario '$scenario'" >&2
  exit 2
fi
"scenario_$scenario"
if [ "$check_failures" -gt 0 ] && [ -s "$work/err" ]; then
  echo "--- standard error of the program (first 20 lines of $(wc -l <"$work/err")):"
  head -n 20 "$work/err"
fi
end_everything
KAMDOL_CHECK_LABEL=trash_$scenario
check "nothing the scenario started still runs" 'wait_for 5 "[ -z \"\$(leftovers)\" ]"' ||
  for pid in $(leftovers); do
    echo "  left running: $pid $(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline")"
  done
check_exit
