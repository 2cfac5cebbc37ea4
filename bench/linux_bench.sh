#!/usr/bin/env bash
# bench/linux_bench.sh [BUILD_DIR]
#
# Prints every figure of the Linux program (default build: build/linux) against its goal,
# each measured in the same run side by side with a minimal Qt window built the same way,
# the two programs started alternately:
#  - start to window shown: from the exec to the map of the titled window, as an X event
#    watch on the root window sees it (bench/window_watch.cpp: no polling);
#  - peak memory (VmHWM), half a second after the window was shown, also beside a window
#    with one button whose caption is Japanese (bench/text_qt_window.cpp): the fonts any
#    window drawing such text loads;
#  - the CPU time used until the window is shown (a busy machine stretches the wall time
#    far more than this);
#  - CPU while counting: all threads' run time from 2 s after the start over 10 s, in % of
#    one core, beside a Qt window that does only what a tick asks of Qt (a new title and a
#    new bar position ten times a second: bench/ticking_qt_window.cpp);
#  - a 10-second countdown, from the start to the PowerOff call the mock logind records.
# Each figure is the median of its runs, with the smallest and largest shown beside it: the
# machine may be shared, and the spread says how much to trust the median.
# KAMDOL_BENCH_RUNS (default 9) start-up runs and KAMDOL_BENCH_CPU_RUNS (default 3) CPU and
# countdown runs of each program.
# Runs everything on a private display and a private bus, with a temporary XDG_DATA_HOME:
# nothing reaches the machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/linux}
kamdol=$build/bin/kamdol
minimal=$build/bench/minimal_qt_window
ticking=$build/bench/ticking_qt_window
text=$build/bench/text_qt_window
watch=$build/bench/window_watch
for file in "$kamdol" "$minimal" "$ticking" "$text" "$watch"; do
  [ -x "$file" ] || { echo "no $file: build $build first (cmake --build --preset linux)" >&2; exit 2; }
done

if [ -z "${KAMDOL_BENCH_INSIDE:-}" ]; then
  export KAMDOL_BENCH_INSIDE=1
  exec tests/integration/mock_logind.sh tests/e2e/display.sh "$0" "$@"
fi

runs=${KAMDOL_BENCH_RUNS:-9}
cpu_runs=${KAMDOL_BENCH_CPU_RUNS:-3}
export QT_QPA_PLATFORM=xcb XDG_DATA_HOME HOME XDG_RUNTIME_DIR
XDG_DATA_HOME=$(mktemp -d)
HOME=$XDG_DATA_HOME
XDG_RUNTIME_DIR=$XDG_DATA_HOME/runtime
scratch=$XDG_DATA_HOME/bench
mkdir "$scratch" && mkdir -m 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
# Column N of a file of runs: "median (min-max)" and the median alone.
column() { cut -d' ' -f"$2" "$1" | sort -g; }
median() { column "$1" "$2" | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
spread() { column "$1" "$2" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }
verdict() {  # VALUE GOAL: "met" when VALUE <= GOAL
  awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "NOT met") }'
}

: >"$scratch/k_start" && : >"$scratch/m_start" && : >"$scratch/x_start"
for ((i = 0; i < runs; i++)); do
  "$watch" 'K a m d o l' "$kamdol" 30 >>"$scratch/k_start"
  "$watch" 'minimal Qt window' "$minimal" >>"$scratch/m_start"
  "$watch" 'text Qt window' "$text" >>"$scratch/x_start"
done
: >"$scratch/k_cpu" && : >"$scratch/m_cpu" && : >"$scratch/t_cpu"
for ((i = 0; i < cpu_runs; i++)); do
  "$watch" --cpu 2000 10000 'K a m d o l' "$kamdol" 30 >>"$scratch/k_cpu"
  "$watch" --cpu 2000 10000 'minimal Qt window' "$minimal" >>"$scratch/m_cpu"
  "$watch" --cpu 2000 10000 'ticking Qt window' "$ticking" >>"$scratch/t_cpu"
done

# The countdown: from the start to the PowerOff call that the mock logs with its own time.
: >"$scratch/countdown"
for ((i = 0; i < cpu_runs; i++)); do
  : >"$KAMDOL_MOCK_LOGIND_LOG"
  t0=$(date +%s.%N)
  "$kamdol" 10 >/dev/null 2>&1 &
  pid=$!
  until grep -aq PowerOff "$KAMDOL_MOCK_LOGIND_LOG"; do sleep 0.005; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  t1=$(grep -a -m1 PowerOff "$KAMDOL_MOCK_LOGIND_LOG" | awk '{ print $1 }')
  calc "$t1 - $t0" >>"$scratch/countdown"
  echo >>"$scratch/countdown"
done

k=$(median "$scratch/k_start" 1) m=$(median "$scratch/m_start" 1)
ratio=$(calc "$k / $m")
echo "Linux, medians of $runs start-up and $cpu_runs CPU/countdown runs each, alternating (min-max):"
printf '  start to window shown: kamdol %.4f s (%s), minimal Qt window %.4f s (%s): ratio %.2f (goal 1.2 or less: %s)\n' \
  "$k" "$(spread "$scratch/k_start" 1)" "$m" "$(spread "$scratch/m_start" 1)" "$ratio" \
  "$(verdict "$ratio" 1.2)"
k=$(median "$scratch/k_start" 2) m=$(median "$scratch/m_start" 2)
ratio=$(calc "$k / $m")
printf '  peak memory: kamdol %d KiB (%s), minimal Qt window %d KiB (%s): ratio %.2f (goal 1.2 or less: %s)\n' \
  "$k" "$(spread "$scratch/k_start" 2)" "$m" "$(spread "$scratch/m_start" 2)" "$ratio" \
  "$(verdict "$ratio" 1.2)"
x=$(median "$scratch/x_start" 2)
printf '    a window with one Japanese button: %d KiB (%s): kamdol costs %.2fx of it\n' \
  "$x" "$(spread "$scratch/x_start" 2)" "$(calc "$k / $x")"
k=$(median "$scratch/k_start" 4) m=$(median "$scratch/m_start" 4)
printf '  CPU until the window is shown: kamdol %.1f ms (%s), minimal Qt window %.1f ms (%s): ratio %.2f\n' \
  "$k" "$(spread "$scratch/k_start" 4)" "$m" "$(spread "$scratch/m_start" 4)" "$(calc "$k / $m")"
k=$(median "$scratch/k_cpu" 3) m=$(median "$scratch/m_cpu" 3) t=$(median "$scratch/t_cpu" 3)
printf '  CPU while counting (2 s after start, over 10 s): kamdol %.3f%% of a core (%s), minimal Qt window %.3f%% (%s) (goal under 0.5%%: %s)\n' \
  "$k" "$(spread "$scratch/k_cpu" 3)" "$m" "$(spread "$scratch/m_cpu" 3)" "$(verdict "$k" 0.4999)"
printf '    a Qt window doing only the title and bar changes of the ticks: %.3f%% (%s): kamdol costs %.2fx of it\n' \
  "$t" "$(spread "$scratch/t_cpu" 3)" "$(calc "$k / $t")"
c=$(median "$scratch/countdown" 1)
off=$(calc "($c - 10) * 10")
printf '  countdown 10 s, start to PowerOff: %.3f s (%s), %.2f%% off (goal within 1%%: %s)\n' \
  "$c" "$(spread "$scratch/countdown" 1)" "$off" "$(verdict "${off#-}" 1)"
