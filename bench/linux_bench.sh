#!/usr/bin/env bash
# bench/linux_bench.sh [BUILD_DIR]
#
# Prints, for the Linux program (default build: build/linux):
#  - the wall time of a 10-second countdown from start to the shutdown request the mock
#    logind records, against 10 s;
#  - the time from start to the window first shown, and the peak memory, against a
#    minimal Qt window built the same way (median of 5 runs each);
#  - the CPU time the program used over the 10-second countdown.
# Runs everything on a private display and a private bus; nothing reaches the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
kamdol=$build/bin/kamdol
minimal=$build/bench/minimal_qt_window
[ -x "$kamdol" ] && [ -x "$minimal" ] || { echo "build $build first (cmake --build --preset linux)" >&2; exit 2; }

if [ -z "${KAMDOL_BENCH_INSIDE:-}" ]; then
  export KAMDOL_BENCH_INSIDE=1
  exec tests/integration/mock_logind.sh tests/e2e/display.sh "$0" "$@"
fi

export QT_QPA_PLATFORM=xcb XDG_DATA_HOME
XDG_DATA_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
now() { date +%s.%N; }
calc() { awk "BEGIN { print $* }"; }

# Start to first shown: until the window is mapped on the display.
startup() {  # startup PROGRAM TITLE_REGEX ARGS... -> "seconds peak_kib"
  local program=$1 title=$2 t0 t1 pid peak
  shift 2
  t0=$(now)
  "$program" "$@" >/dev/null 2>&1 &
  pid=$!
  xdotool search --sync --onlyvisible --name "$title" >/dev/null
  t1=$(now)
  sleep 0.5  # settled: fonts loaded, first frames painted
  peak=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "$(calc "$t1 - $t0") $peak"
}

median() { sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }

for i in 1 2 3 4 5; do startup "$kamdol" '^K a m d o l' 30; done >"$XDG_DATA_HOME/kamdol.txt"
for i in 1 2 3 4 5; do startup "$minimal" '^minimal Qt window$'; done >"$XDG_DATA_HOME/minimal.txt"
k_start=$(cut -d' ' -f1 "$XDG_DATA_HOME/kamdol.txt" | median)
m_start=$(cut -d' ' -f1 "$XDG_DATA_HOME/minimal.txt" | median)
k_mem=$(cut -d' ' -f2 "$XDG_DATA_HOME/kamdol.txt" | median)
m_mem=$(cut -d' ' -f2 "$XDG_DATA_HOME/minimal.txt" | median)

# The countdown: from start to the PowerOff call the mock logs with its own time stamp.
: >"$KAMDOL_MOCK_LOGIND_LOG"
t0=$(now)
"$kamdol" 10 >/dev/null 2>&1 &
pid=$!
until grep -q PowerOff "$KAMDOL_MOCK_LOGIND_LOG"; do sleep 0.01; done
read -r utime stime < <(awk '{print $14, $15}' "/proc/$pid/stat")
kill "$pid"
wait "$pid" 2>/dev/null || true
t1=$(grep -m1 PowerOff "$KAMDOL_MOCK_LOGIND_LOG" | awk '{print $1}')
wall=$(calc "$t1 - $t0")
ticks=$(getconf CLK_TCK)

printf 'countdown 10 s, start to PowerOff: %.3f s (%.2f%% off)\n' "$wall" \
  "$(calc "($wall - 10) * 10")"
printf 'start to window shown: kamdol %.3f s, minimal Qt window %.3f s, ratio %.2f\n' \
  "$k_start" "$m_start" "$(calc "$k_start / $m_start")"
printf 'peak memory: kamdol %d KiB, minimal Qt window %d KiB, ratio %.2f\n' \
  "$k_mem" "$m_mem" "$(calc "$k_mem / $m_mem")"
printf 'CPU over the 10 s countdown: %.2f s\n' "$(calc "($utime + $stime) / $ticks")"
