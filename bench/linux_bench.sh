#!/usr/bin/env bash
# bench/linux_bench.sh [BUILD_DIR]
#
# Prints every figure of the Linux program (default build: build/linux) against its goal,
# each as a ratio to a peer built the same way and measured in the same run, with the
# interval that says how far to trust it (bench/stats.sh; the README's bench section):
#  - start-up, against a window with one button whose caption is Japanese in the program's
#    font (bench/text_qt_window.cpp: the fonts any window drawing such text loads), and
#    against the minimal Qt window: the time from the exec to the map of the titled window,
#    as an X event watch on the root window sees it (bench/window_watch.cpp: no polling),
#    and the CPU time the program used until then, which a busy machine disturbs far less;
#    the three programs started one after the other, in an order that turns with each run,
#    each ended as soon as its window is shown;
#  - peak memory (VmHWM), half a second after the window was shown, against the same peers,
#    in runs of their own;
#  - the tick: all threads' CPU time from 2 s after the start over 30 s, in % of one core
#    and in microseconds per tick (the CPU time over the window's title changes), against
#    a Qt window that does only what a tick asks of Qt (a new title and a new position of a
#    bar of the same range, ten times a second: bench/ticking_qt_window.cpp); several of
#    the program and as many of that peer, and the minimal window, run side by side over
#    the same 30 s; each such window is one run, whose ratio is of the programs' CPU time
#    over all their ticks to the peers' (a single pair's ratio spreads by some 10% either
#    way on a virtual machine, from where the two programs' wake-ups fall against each
#    other's and the X server's: the sums over the window even that out);
#  - a 10-second countdown, from the window shown (goal: within 1% of 10 s) and from the
#    start to the PowerOff call the mock logind records.
# KAMDOL_BENCH_RUNS (default 150) start-up runs; KAMDOL_BENCH_MEMORY_RUNS (default 15)
# memory runs; KAMDOL_BENCH_CPU_WINDOWS (default 6) windows of KAMDOL_BENCH_CPU_SECONDS
# (default 30) each, with KAMDOL_BENCH_PAIRS (default 10) programs and peers side by side in
# each; KAMDOL_BENCH_COUNTDOWN_RUNS (default 3).
# With the defaults it takes about six minutes.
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

runs=${KAMDOL_BENCH_RUNS:-150}
memory_runs=${KAMDOL_BENCH_MEMORY_RUNS:-15}
cpu_windows=${KAMDOL_BENCH_CPU_WINDOWS:-6}
pairs=${KAMDOL_BENCH_PAIRS:-10}
cpu_seconds=${KAMDOL_BENCH_CPU_SECONDS:-30}
countdown_runs=${KAMDOL_BENCH_COUNTDOWN_RUNS:-3}
# The program counts down for longer than it is watched, and the peer's bar has its range.
count=$((cpu_seconds + 10))
export QT_QPA_PLATFORM=xcb XDG_DATA_HOME HOME XDG_RUNTIME_DIR
XDG_DATA_HOME=$(mktemp -d)
HOME=$XDG_DATA_HOME
XDG_RUNTIME_DIR=$XDG_DATA_HOME/runtime
scratch=$XDG_DATA_HOME/bench
mkdir "$scratch" && mkdir -m 700 "$XDG_RUNTIME_DIR"
trap 'rm -rf "$XDG_DATA_HOME"' EXIT
# shellcheck source=stats.sh
source bench/stats.sh
calc() { bench_calc "$@"; }

# --- Start-up and memory: one line per run in each file, run i of each made one right after
# the other, in an order that turns with each run. (Started at the same moment instead, the
# three load the same libraries and fonts at once and each run's ratios spread far wider.)
# SETTLE is --settle 0 for a start-up run (ended once shown), empty for a memory run.
# Each program runs on one CPU, the last this script may use (KAMDOL_BENCH_CPU names
# another, "any" lets the scheduler choose): a thread moved to another CPU as it starts, on
# a virtual machine above all, adds milliseconds to one run and not to the next, and with
# the programs pinned the start-up intervals came out half as wide. The X server, the
# window manager and the buses keep every CPU.
start_cpu=${KAMDOL_BENCH_CPU:-$(awk '/^Cpus_allowed_list:/ { n = split($2, r, /[,-]/); print r[n] }' /proc/self/status)}
on_cpu=()
[ "$start_cpu" = any ] || on_cpu=(taskset -c "$start_cpu")
start_k() { "${on_cpu[@]}" "$watch" $settle 'K a m d o l' "$kamdol" 30 >>"$scratch/k_$kind"; }
start_m() { "${on_cpu[@]}" "$watch" $settle 'minimal Qt window' "$minimal" >>"$scratch/m_$kind"; }
start_x() { "${on_cpu[@]}" "$watch" $settle 'text Qt window' "$text" >>"$scratch/x_$kind"; }
three_runs() {  # KIND SETTLE N
  kind=$1 settle=$2
  : >"$scratch/k_$kind" && : >"$scratch/m_$kind" && : >"$scratch/x_$kind"
  for ((i = 0; i < $3; i++)); do
    case $((i % 3)) in
      0) start_k && start_x && start_m ;;
      1) start_x && start_m && start_k ;;
      2) start_m && start_k && start_x ;;
    esac
  done
}
three_runs start "--settle 0" "$runs"
three_runs memory "" "$memory_runs"

# --- The tick: KAMDOL_BENCH_PAIRS of the program and as many of the ticking peer, and the
# minimal window, all at the same time, each watched over the same window; each window is
# one run, the programs' CPU time over all their ticks against the peers'.
: >"$scratch/k_cpu" && : >"$scratch/m_cpu" && : >"$scratch/t_cpu" && : >"$scratch/windows"
# per_tick FILE...: the microseconds per tick of all the runs in the files together, from
# each run's % of a core (column 3) and its ticks (column 5).
per_tick() {
  cat "$@" | awk -v ms="$window_ms" '$3 ~ /^[0-9.]+$/ && $5 ~ /^[0-9]+$/ {
      us += $3 / 100 * ms * 1000; ticks += $5 }
    END { if (ticks > 0) printf "%.2f", us / ticks; else print "-" }'
}
window_ms=$((cpu_seconds * 1000))
for ((i = 0; i < cpu_windows; i++)); do
  pids=()
  for ((p = 0; p < pairs; p++)); do
    "$watch" --cpu 2000 "$window_ms" 'K a m d o l' "$kamdol" "$count" >"$scratch/k_one.$p" &
    pids+=($!)
    "$watch" --cpu 2000 "$window_ms" 'ticking Qt window' "$ticking" "$count" >"$scratch/t_one.$p" &
    pids+=($!)
  done
  "$watch" --cpu 2000 "$window_ms" 'minimal Qt window' "$minimal" >"$scratch/m_one" &
  pids+=($!)
  wait "${pids[@]}"
  for ((p = 0; p < pairs; p++)); do
    cat "$scratch/k_one.$p" >>"$scratch/k_cpu"
    cat "$scratch/t_one.$p" >>"$scratch/t_cpu"
  done
  cat "$scratch/m_one" >>"$scratch/m_cpu"
  # The window's run: "kamdol_us_per_tick peer_us_per_tick kamdol_percent peer_percent".
  echo "$(per_tick "$scratch"/k_one.*) $(per_tick "$scratch"/t_one.*)" \
    "$(cat "$scratch"/k_one.* | awk '{ s += $3 } END { printf "%.4f", s }')" \
    "$(cat "$scratch"/t_one.* | awk '{ s += $3 } END { printf "%.4f", s }')" >>"$scratch/windows"
  rm -f "$scratch"/k_one.* "$scratch"/t_one.*
done

# --- The tick in instructions: the program and the ticking peer under callgrind, side by
# side, counted over the same 20 s of a 60-second count once both windows are up.
# Instructions are not time (the kernel's part, a system call's or a wake-up's, is not in
# them), but they repeat from run to run whatever the machine does, where the CPU time of a
# tick spreads widely.
instruction_runs=${KAMDOL_BENCH_INSTRUCTION_RUNS:-2}
command -v valgrind >/dev/null && command -v callgrind_control >/dev/null &&
  command -v xdotool >/dev/null || instruction_runs=0
: >"$scratch/k_ir" && : >"$scratch/t_ir"
for ((i = 0; i < instruction_runs; i++)); do
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$scratch/k.cg" \
    "$kamdol" 60 >/dev/null 2>&1 &
  k_pid=$!
  valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$scratch/t.cg" \
    "$ticking" 60 >/dev/null 2>&1 &
  t_pid=$!
  timeout 120 xdotool search --sync --onlyvisible --name '^K a m d o l' >/dev/null || true
  timeout 120 xdotool search --sync --onlyvisible --name '^ticking Qt window' >/dev/null || true
  sleep 2
  callgrind_control -i on "$k_pid" >/dev/null 2>&1 && callgrind_control -i on "$t_pid" >/dev/null 2>&1
  sleep 20
  callgrind_control -d "$k_pid" >/dev/null 2>&1 && callgrind_control -d "$t_pid" >/dev/null 2>&1
  kill "$k_pid" "$t_pid" 2>/dev/null || true
  wait "$k_pid" "$t_pid" 2>/dev/null || true
  for who in k t; do
    # The dump's totals (callgrind writes them as "summary:" or "totals:"), per tick.
    cat "$scratch/$who.cg".* 2>/dev/null | awk '/^(summary|totals):/ { n = $2 }
      END { printf "%.0f\n", n / 200 }' >>"$scratch/${who}_ir"
    rm -f "$scratch/$who.cg"*
  done
done

# --- The countdown: from the start and from the window shown to the PowerOff call that the
# mock logs with its own time. The window watch keeps the program for 12 s after the map
# (it stays open after its request, as it does until the system ends it), then says when it
# started the program and when the map came; the countdown itself runs from the window's
# creation, a few milliseconds before the map.
: >"$scratch/countdown"
for ((i = 0; i < countdown_runs; i++)); do
  : >"$KAMDOL_MOCK_LOGIND_LOG"
  "$watch" --settle 12000 'K a m d o l' "$kamdol" 10 >"$scratch/countdown_watch" 2>/dev/null &
  pid=$!
  # The watch ends the program 12 s after the map, and by itself 30 s after the start when
  # no window came: a countdown without its request is no run.
  until grep -aq PowerOff "$KAMDOL_MOCK_LOGIND_LOG" || ! kill -0 "$pid" 2>/dev/null; do
    sleep 0.005
  done
  wait "$pid" 2>/dev/null || true
  t1=$(grep -a -m1 PowerOff "$KAMDOL_MOCK_LOGIND_LOG" | awk '{ print $1 }' || true)
  started=
  read -r map _ _ _ _ _ started <"$scratch/countdown_watch" || true
  if [ -n "$t1" ] && [ -n "$started" ]; then
    echo "$(calc "$t1 - $started") $(calc "$t1 - $started - $map")" >>"$scratch/countdown"
  fi
done

show() { bench_column "$1" "$2" | bench_show "$3"; }
load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "Linux, $runs start-up runs (on CPU $start_cpu), $memory_runs memory runs, $cpu_windows tick runs of ${cpu_seconds} s ($pairs programs and $pairs peers side by side in each), $countdown_runs countdowns; medians (95% interval); load average at the end: $load"
echo "  start to window shown, wall time: kamdol $(show "$scratch/k_start" 1 %.4f) s," \
  "Japanese-button window $(show "$scratch/x_start" 1 %.4f) s, minimal window $(show "$scratch/m_start" 1 %.4f) s"
echo "    kamdol / Japanese-button window: $(bench_ratios "$scratch/k_start" 1 "$scratch/x_start" 1 | bench_verdict 1.1)"
echo "    kamdol / minimal window: $(bench_ratios "$scratch/k_start" 1 "$scratch/m_start" 1 | bench_verdict 1.2)"
echo "  CPU until the window is shown: kamdol $(show "$scratch/k_start" 4 %.1f) ms," \
  "Japanese-button window $(show "$scratch/x_start" 4 %.1f) ms, minimal window $(show "$scratch/m_start" 4 %.1f) ms"
echo "    kamdol / Japanese-button window: $(bench_ratios "$scratch/k_start" 4 "$scratch/x_start" 4 | bench_verdict 1.1)"
echo "    kamdol / minimal window: $(bench_ratios "$scratch/k_start" 4 "$scratch/m_start" 4 | bench_verdict 1.2)"
echo "  peak memory: kamdol $(show "$scratch/k_memory" 2 %d) KiB, Japanese-button window" \
  "$(show "$scratch/x_memory" 2 %d) KiB, minimal window $(show "$scratch/m_memory" 2 %d) KiB"
echo "    kamdol / Japanese-button window: $(bench_ratios "$scratch/k_memory" 2 "$scratch/x_memory" 2 | bench_verdict 1.05)"
echo "  the tick (CPU from 2 s after the start over ${cpu_seconds} s, side by side):" \
  "kamdol $(show "$scratch/k_cpu" 3 %.3f)% of a core, $(show "$scratch/k_cpu" 6 %.1f) us per tick" \
  "($(show "$scratch/k_cpu" 5 %d) ticks);"
echo "    ticking peer $(show "$scratch/t_cpu" 3 %.3f)%, $(show "$scratch/t_cpu" 6 %.1f) us per tick" \
  "($(show "$scratch/t_cpu" 5 %d) ticks); minimal window $(show "$scratch/m_cpu" 3 %.3f)%"
echo "    kamdol / ticking peer, per tick: $(bench_ratios "$scratch/windows" 1 "$scratch/windows" 2 | bench_verdict 1.1)"
echo "    kamdol / ticking peer, % of a core: $(bench_ratios "$scratch/windows" 3 "$scratch/windows" 4 | bench_verdict 1.1)"
echo "    (single pairs, per tick: $(bench_ratios "$scratch/k_cpu" 6 "$scratch/t_cpu" 6 | bench_verdict 1.1))"
echo "    kamdol under 0.5% of a core: $(bench_column "$scratch/k_cpu" 3 | bench_summary |
  awk '{ print ($3 < 0.5 ? "met" : $2 >= 0.5 ? "NOT met" : "undecided") }')"
if [ "$instruction_runs" -gt 0 ]; then
  echo "  the tick in instructions (callgrind, over 20 s once shown, $instruction_runs runs): kamdol" \
    "$(tr '\n' ' ' <"$scratch/k_ir")per tick, ticking peer $(tr '\n' ' ' <"$scratch/t_ir")per tick;" \
    "ratios $(paste -d' ' "$scratch/k_ir" "$scratch/t_ir" | awk '{ printf "%.3f ", $1 / $2 }')"
fi
c=$(bench_column "$scratch/countdown" 2 | bench_summary | cut -d' ' -f1)
off=$(calc "($c - 10) * 10")
echo "  countdown 10 s, window shown to PowerOff: $(show "$scratch/countdown" 2 %.3f) s, ${off}% off" \
  "(goal within 1%: $(awk -v o="${off#-}" 'BEGIN { print (o <= 1 ? "met" : "NOT met") }'));" \
  "start to PowerOff: $(show "$scratch/countdown" 1 %.3f) s"
