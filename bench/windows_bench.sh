#!/usr/bin/env bash
# bench/windows_bench.sh [BUILD_DIR]
#
# Prints, for the Windows program (default build: build/windows):
#  - the size of kamdol.exe stripped (goal: under 400 KB) and the DLLs it imports (goal:
#    Windows' own only);
#  - under Wine, the wall time of a 10-second countdown: from the window first shown (the
#    countdown starts a few milliseconds before) to the title showing 0.0, to the shutdown
#    request (when the wineboot process it asks for was made; goal: within 1% of 10 s)
#    and to the recorder writing it down once Wine has started it, and from the process
#    start to that;
#  - under Wine, the time from the process start to the window first shown, against a
#    peer that shows text: the same window with Kamdol's manifest (common controls 6) and
#    one push button with a Japanese caption in Kamdol's font (win32_probe_v6, see
#    bench/win32_probe.cpp), and against a minimal Win32 window built the same way; the
#    three started one after the other, in an order that turns with each run (the launcher
#    looks for the window every millisecond); KAMDOL_BENCH_RUNS runs, default 100;
#  - under Wine, the tick: the CPU the program's process uses from 2 s after the start over
#    KAMDOL_BENCH_CPU_SECONDS (default 30), in % of one core and in microseconds per tick
#    (the ticks counted by the time left that the titles show), against a peer that does what a tick does and
#    nothing else: every 100 ms a new title and one step of a smooth progress bar of the
#    same range; the two one after the other, in an order that turns with each run;
#    KAMDOL_BENCH_CPU_RUNS runs, default 5;
#  - KAMDOL_BENCH_COUNTDOWN_RUNS (default 3) countdowns.
# Each figure is the median of its runs with its 95% interval, and each ratio the median of
# the ratios of the runs made one right after the other, judged against its goal (bench/stats.sh; the
# README's bench section). With the defaults it takes about eleven minutes.
# Everything runs in a throwaway Wine prefix whose wineboot.exe is the recorder, on a private
# display: no request reaches the machine.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 2
build=${1:-build/windows}
kamdol=$build/bin/kamdol.exe
recorder=$build/tests/e2e/wine/wineboot_recorder.exe
launcher=$build/tests/e2e/wine/launcher.exe
for file in "$kamdol" "$recorder" "$launcher"; do
  [ -f "$file" ] || {
    echo "no $file: build $build first (cmake --build --preset windows)" >&2
    exit 2
  }
done
# shellcheck source=stats.sh
source bench/stats.sh
calc() { bench_calc "$@"; }
median() { bench_summary | cut -d' ' -f1; }

scratch=$(mktemp -d)
# --- Size and imports.
# Everything is measured as it ships, stripped (the zip's copy is; the build's keeps its
# symbols for the debugger): under Wine, starting the build's copy, some 4 MB with the
# debug information of the C++ library, takes some 10 ms longer.
shipped=$scratch/shipped
mkdir -p "$shipped"
x86_64-w64-mingw32-strip -o "$shipped/kamdol.exe" "$kamdol"
size=$(stat -c %s "$shipped/kamdol.exe")
# The C++ library's streams and locales come whole with the first use of <iostream>, which
# constructs the standard streams and with them every facet of the classic locale.
streams=$(x86_64-w64-mingw32-nm -C -S --size-sort "$kamdol" |
  awk '$3 ~ /^[TtWw]$/ && /std::(__cxx11::)?(money|time|num)_(get|put)|std::ios_base|basic_(i|o)?stream|basic_streambuf|codecvt|moneypunct|numpunct|std::locale/ {
    s += ("0x" $2) + 0 } END { printf "%.1f", s / 1024 }')
echo "kamdol.exe stripped: $(calc "$size / 1024") KB (goal: under 400 KB); code of the C++ streams and locales in it: $streams KB"
imports=$(x86_64-w64-mingw32-objdump -p "$kamdol" | awk '/DLL Name:/ { print $3 }')
# The DLLs every Windows has; a toolchain runtime (libstdc++, libgcc, winpthread) is not one.
own='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|shlwapi|advapi32|ole32|oleaut32|uxtheme|dwmapi|imm32|msvcrt|ucrtbase|ntdll|api-ms-win-.*)\.dll$'
foreign=$(tr 'A-Z' 'a-z' <<<"$imports" | grep -Ev "$own" || true)
verdict="all of them Windows' own"
[ -z "$foreign" ] || verdict="not Windows' own: $(tr '\n' ' ' <<<"$foreign")"
echo "imports: $(tr '\n' ' ' <<<"$imports")-> $verdict"

# --- The baseline, built the same way (bench/CMakeLists.txt).
minimal=$build/bench/minimal_win32.exe
probe=$build/bench/win32_probe_v6.exe
for file in "$minimal" "$probe"; do
  [ -f "$file" ] || { echo "no $file: build $build first" >&2; exit 2; }
  x86_64-w64-mingw32-strip -o "$shipped/${file##*/}" "$file"
done
kamdol=$shipped/kamdol.exe minimal=$shipped/${minimal##*/} probe=$shipped/${probe##*/}
# The peers' command lines (bench/win32_probe.cpp): a window showing text, and a window
# doing what a tick does.
text_peer='win32_probe_v6.exe comctl icon button font'
cpu_seconds=${KAMDOL_BENCH_CPU_SECONDS:-30}
# The program counts down for longer than it is watched; the peer's bar has the same range.
count=$((cpu_seconds + 10))
tick_peer="win32_probe_v6.exe comctl icon timerwin bar tick-title tick-bar range=$((count * 10))"
pattern() { sed 's/[.]/\\./g' <<<"$1"; }

# --- Under Wine.
# shellcheck source=../tests/e2e/wine/wine_harness.sh
source tests/e2e/wine/wine_harness.sh
export LC_ALL=C.UTF-8
wine_harness_start --display "$recorder" >/dev/null || exit 1
trap 'wine_harness_stop; rm -rf "$scratch"' EXIT
"$WINESERVER" -p  # one session throughout: each run costs a program start only
windows_path() { echo "Z:$(realpath "$1" | tr / '\\')"; }

# launch LINE PROGRAM LAUNCHER_OPTIONS...: runs it through the launcher, whose report lands
# in $out (default $scratch/out).
launch() {
  KAMDOL_LAUNCH_LINE=$1 "$WINE" "$launcher" "${@:3}" "$(windows_path "$2")" \
    >"${out:-$scratch/out}" 2>&1
}
field() {  # KIND [NTH]: the time of the NTH line of that kind in the report
  awk -F'\t' -v kind="$1" -v nth="${2:-1}" '$1 == kind && ++n == nth { print $2 }' \
    "${out:-$scratch/out}"
}

startup() {  # LINE PROGRAM -> seconds from the process start to the window shown
  launch "$1" "$2" --titles 1 --close
  calc "$(field title) - $(field started)"
  echo
}
# The three programs one right after the other, in an order that turns with each run, so
# that a change in the machine's load falls on all three. (Started at the same moment, the
# three contend for the one wineserver, and a launch can hang.)
runs=${KAMDOL_BENCH_RUNS:-100}
cpu_runs=${KAMDOL_BENCH_CPU_RUNS:-5}
countdown_runs=${KAMDOL_BENCH_COUNTDOWN_RUNS:-3}
start_k() { startup 'kamdol.exe 30' "$kamdol" >>"$scratch/kamdol.txt"; }
start_m() { startup 'minimal_win32.exe' "$minimal" >>"$scratch/minimal.txt"; }
start_t() { startup "$text_peer" "$probe" >>"$scratch/text.txt"; }
: >"$scratch/kamdol.txt" && : >"$scratch/minimal.txt" && : >"$scratch/text.txt"
for ((i = 0; i < runs; i++)); do
  case $((i % 3)) in
    0) start_k && start_t && start_m ;;
    1) start_t && start_m && start_k ;;
    2) start_m && start_k && start_t ;;
  esac
done
spread() { bench_summary <"$1" | awk '{ printf "%s-%s", $2, $3 }'; }

# CPU while counting: the run time of the program's own process (a Linux process under
# Wine, found by its command line in this prefix), from 2 s after the start over
# $cpu_seconds, from the scheduler's account of each of its threads; and the titles the
# launcher saw between the two readings, one a tick. wineserver's is not taken: it works for
# every process of the prefix at once, the launchers' polling included.
# NOTE: each program lives on for some 4 s after the second reading (the launcher closes it
# after a number of titles, or once the title has stood still), so that a loaded machine,
# which delays the readings, does not read a process that has already ended; one that has,
# or a thread that ended in between, must not count as a run time of 0: see cpu_between.
thread_ns() {  # PID: "tid nanoseconds" for each live thread; fails once the process has ended
  local file tid ns found=
  for file in /proc/"$1"/task/*/schedstat; do
    read -r ns _ 2>/dev/null <"$file" || continue
    tid=${file%/schedstat} tid=${tid##*/}
    echo "$tid $ns"
    found=1
  done
  [ -n "$found" ]
}
cpu_between() {  # FILE_A FILE_B: nanoseconds the threads ran between the two readings
  # A thread's time counts from its reading in A (from 0 when it started after A); a thread
  # that ended in between leaves only what it ran before A out, never more.
  awk 'NR == FNR { before[$1] = $2; next } { s += $2 - ($1 in before ? before[$1] : 0) }
       END { printf "%d", s }' "$1" "$2"
}
process_of() {  # REGEX: the pid of the prefix's process whose whole command line matches
  # Read with the shell's own builtins: a fork or two for each process of a busy machine
  # made one look take seconds, long enough to miss a short-lived program.
  local dir arg line
  for dir in /proc/[0-9]*; do
    line=
    { while IFS= read -r -d '' arg; do line+="$arg "; done <"$dir/cmdline"; } 2>/dev/null
    [[ $line =~ ^($1)\ *$ ]] || continue
    line=
    { while IFS= read -r -d '' arg; do
        [ "$arg" = "WINEPREFIX=$WINEPREFIX" ] && line=1 && break
      done <"$dir/environ"; } 2>/dev/null
    [ -n "$line" ] || continue
    echo "${dir#/proc/}"
    return 0
  done
  return 1
}
# cpu_run NAME LINE PROGRAM REGEX LAUNCHER_OPTIONS... -> $scratch/NAME.cpu: "percent ticks
# microseconds_per_tick", or "- - -" when the process had ended before the second reading.
cpu_run() {
  local name=$1 t0 pid ok=1 from until
  local out=$scratch/$name.out
  t0=$(date +%s.%N)
  launch "$2" "$3" "${@:5}" &
  local launched=$!
  pid=
  until [ -n "$pid" ] || ! kill -0 "$launched" 2>/dev/null; do
    pid=$(process_of "$4" || true)
    sleep 0.01
  done
  if [ -z "$pid" ]; then
    wait "$launched"
    echo "  ($2: its process was not found while it ran; run not counted)" >&2
    echo "- - -" >"$scratch/$name.cpu"
    return 0
  fi
  sleep "$(calc "$t0 + 2 - $(date +%s.%N)" | sed 's/^-.*/0/')"
  thread_ns "$pid" >"$scratch/$name.a" || ok=
  from=$(date +%s.%N)
  sleep "$cpu_seconds"
  thread_ns "$pid" >"$scratch/$name.b" || ok=
  until=$(date +%s.%N)
  wait "$launched"
  if [ -z "$ok" ]; then
    echo "  ($2: the process had ended before the second reading; run not counted)" >&2
    echo "- - -" >"$scratch/$name.cpu"
    return 0
  fi
  local ns ticks
  ns=$(cpu_between "$scratch/$name.a" "$scratch/$name.b")
  # The ticks in between, from the time left that the titles show: the launcher, which polls,
  # sees every title only on an idle machine. The first title after the first reading and
  # the last before the second count; the ones around them are left out, as is a time
  # left that rose (a peer that started its count again).
  ticks=$(awk -F'\t' -v a="$from" -v b="$until" '
    $1 == "title" && $2 >= a && $2 < b && match($3, /[0-9]+\.[0-9]/) {
      left = substr($3, RSTART, RLENGTH) * 10
      if (first == "") first = left
      last = left
    }
    END { print (first != "" && first >= last ? int(first - last + 0.5) : 0) }' "$out")
  echo "$(calc "$ns / 1e9 / ($until - $from) * 100") $ticks" \
    "$(awk -v ns="$ns" -v t="$ticks" 'BEGIN { if (t > 0) printf "%.2f", ns / 1e3 / t; else print "-" }')" \
    >"$scratch/$name.cpu"
}
: >"$scratch/kamdol_cpu.txt" && : >"$scratch/tick_cpu.txt"
# The launcher closes each after as many titles as ticks come in the window and 4 s more.
titles=$(((cpu_seconds + 6) * 10))
# One after the other, in an order that turns with each run. (Under Wine the programs are
# not run side by side: they would contend for the one wineserver, which then counts in
# each one's time, and a launch can hang.)
cpu_k() {
  cpu_run k "kamdol.exe $count" "$kamdol" "kamdol\\.exe $count" --titles "$titles" --close
  cat "$scratch/k.cpu" >>"$scratch/kamdol_cpu.txt"
}
cpu_t() {
  cpu_run t "$tick_peer" "$probe" "$(pattern "$tick_peer")" --titles "$titles" --close
  cat "$scratch/t.cpu" >>"$scratch/tick_cpu.txt"
}
for ((i = 0; i < cpu_runs; i++)); do
  case $((i % 2)) in
    0) cpu_k && cpu_t ;;
    1) cpu_t && cpu_k ;;
  esac
done
wine_harness_take_wineboot_calls >/dev/null

# The 10-second countdown: the launcher reports every title with its time; the recorder's
# log is written once, when Wine has started wineboot for the shutdown request, and beside
# it the time the wineboot process was made, which is when the program's ExitWindowsEx
# asked for it: Wine takes some 0.1 s more to start a process.
log=$WINE_HARNESS_ROOT/wineboot.log
: >"$scratch/countdown.txt"
for ((i = 0; i < countdown_runs; i++)); do
  wine_harness_take_wineboot_calls >/dev/null
  : >"$log.started"
  launch 'kamdol.exe 10' "$kamdol" --still 1500 --close
  recorded=$(stat -c %.6Y "$log")
  requested=$(tail -n 1 "$log.started" 2>/dev/null | cut -d' ' -f1)
  calls=$(wine_harness_take_wineboot_calls)
  shown=$(field title 1)
  last=$(awk -F'\t' '$1 == "title" && $3 ~ / 0\.0/ { print $2; exit }' "$scratch/out")
  first=$(awk -F'\t' '$1 == "title" && $3 ~ / 9\.9/ { print $2; exit }' "$scratch/out")
  # window shown -> recorded, window shown -> 0.0, 9.9 -> 0.0, start -> recorded, window
  # shown -> requested
  echo "$(calc "$recorded - $shown") $(calc "$last - $shown") $(calc "$last - $first")" \
    "$(calc "$recorded - $(field started)") $([ -n "$requested" ] && [ "$requested" != - ] && calc "$requested - $shown" || echo -)" \
    >>"$scratch/countdown.txt"
done
cmedian() { cut -d' ' -f"$1" "$scratch/countdown.txt" | median; }
cspread() { cut -d' ' -f"$1" "$scratch/countdown.txt" >"$scratch/column" && spread "$scratch/column"; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "NOT met") }'; }

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "under Wine, $runs start-up runs, $cpu_runs tick runs of ${cpu_seconds} s, $countdown_runs countdowns; medians (95% interval); load average at the end: $load"
show() { bench_column "$1" "$2" | bench_show "$3"; }
echo "  start to window shown: kamdol.exe $(show "$scratch/kamdol.txt" 1 %.4f) s, the peer with one Japanese button in Kamdol's font and common controls 6 $(show "$scratch/text.txt" 1 %.4f) s, minimal Win32 window $(show "$scratch/minimal.txt" 1 %.4f) s"
echo "    kamdol.exe / Japanese-button peer: $(bench_ratios "$scratch/kamdol.txt" 1 "$scratch/text.txt" 1 | bench_verdict 1.1)"
echo "    kamdol.exe / minimal window: $(bench_ratios "$scratch/kamdol.txt" 1 "$scratch/minimal.txt" 1 | bench_verdict 1.2)"
echo "  the tick (CPU from 2 s after the start over ${cpu_seconds} s; wineserver's share not counted):" \
  "kamdol.exe $(show "$scratch/kamdol_cpu.txt" 1 %.3f)% of a core, $(show "$scratch/kamdol_cpu.txt" 3 %.1f) us per tick ($(show "$scratch/kamdol_cpu.txt" 2 %d) ticks);"
echo "    the peer doing a tick's work only $(show "$scratch/tick_cpu.txt" 1 %.3f)%, $(show "$scratch/tick_cpu.txt" 3 %.1f) us per tick ($(show "$scratch/tick_cpu.txt" 2 %d) ticks)"
echo "    kamdol.exe / peer, per tick: $(bench_ratios "$scratch/kamdol_cpu.txt" 3 "$scratch/tick_cpu.txt" 3 | bench_verdict 1.1)"
echo "    kamdol.exe / peer, % of a core: $(bench_ratios "$scratch/kamdol_cpu.txt" 1 "$scratch/tick_cpu.txt" 1 | bench_verdict 1.1)"
echo "    kamdol.exe under 0.5% of a core: $(bench_column "$scratch/kamdol_cpu.txt" 1 | bench_summary |
  awk '{ print ($3 < 0.5 ? "met" : $2 >= 0.5 ? "NOT met" : "undecided") }')"
echo "  countdown 10 s (requests: ${calls:-none}):"
echo "    window shown -> shutdown requested: $(cmedian 5) s ($(cspread 5)), $(calc "($(cmedian 5) - 10) * 10")% off (goal within 1%: $(verdict "$(calc "($(cmedian 5) - 10) * 10" | tr -d -)" 1))"
echo "    window shown -> shutdown recorded:  $(cmedian 1) s ($(cspread 1)) (Wine starting wineboot included)"
echo "    process start -> shutdown recorded: $(cmedian 4) s ($(cspread 4))"
echo "    window shown -> 0.0 shown:          $(cmedian 2) s ($(cspread 2))"
echo "    9.9 shown -> 0.0 shown (99 ticks):  $(cmedian 3) s ($(cspread 3))"
