#!/usr/bin/env bash
# bench/windows_bench.sh [BUILD_DIR]
#
# Prints, for the Windows program (default build: build/windows):
#  - the size of kamdol.exe stripped (goal: under 400 KB) and the DLLs it imports (goal:
#    Windows' own only);
#  - under Wine, the wall time of a 10-second countdown: from the window first shown (the
#    countdown starts a few milliseconds before) to the title showing 0.0 and to the
#    shutdown request as the wineboot recorder writes it down (goal: within 1% of 10 s),
#    and from the process start to that request;
#  - under Wine, the time from the process start to the window first shown, against a
#    minimal Win32 window built the same way, and against a peer that shows text: the
#    same window with Kamdol's manifest (common controls 6) and one push button with a
#    Japanese caption in Kamdol's font (win32_probe_v6, see bench/win32_probe.cpp); the
#    three started in turn (the launcher looks for the window every millisecond);
#    KAMDOL_BENCH_RUNS runs each, default 9;
#  - under Wine, the CPU the program's process uses while counting, from 2 s after the
#    start over 10 s, against the minimal window's, and against a peer that does what a
#    tick does and nothing else: every 100 ms a new title and one step of a smooth
#    progress bar (KAMDOL_BENCH_CPU_RUNS runs, default 3, also the number of countdowns).
# Each figure is a median, with the smallest and largest run beside it.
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
calc() { awk "BEGIN { printf \"%.3f\", $* }"; }
median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

scratch=$(mktemp -d)
# --- Size and imports.
x86_64-w64-mingw32-strip -o "$scratch/kamdol.exe" "$kamdol"
size=$(stat -c %s "$scratch/kamdol.exe")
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
done
# The peers' command lines (bench/win32_probe.cpp): a window showing text, and a window
# doing what a tick does.
text_peer='win32_probe_v6.exe comctl icon button font'
tick_peer='win32_probe_v6.exe comctl icon timerwin bar tick-title tick-bar'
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
# in $scratch/out.
launch() {
  KAMDOL_LAUNCH_LINE=$1 "$WINE" "$launcher" "${@:3}" "$(windows_path "$2")" >"$scratch/out" 2>&1
}
field() {  # KIND [NTH]: the time of the NTH line of that kind in the report
  awk -F'\t' -v kind="$1" -v nth="${2:-1}" '$1 == kind && ++n == nth { print $2 }' "$scratch/out"
}

startup() {  # LINE PROGRAM -> seconds from the process start to the window shown
  launch "$1" "$2" --titles 1 --close
  calc "$(field title) - $(field started)"
  echo
}
# The two programs alternately, so that a change in the machine's load falls on both.
runs=${KAMDOL_BENCH_RUNS:-9}
cpu_runs=${KAMDOL_BENCH_CPU_RUNS:-3}
: >"$scratch/kamdol.txt" && : >"$scratch/minimal.txt" && : >"$scratch/text.txt"
for ((i = 0; i < runs; i++)); do
  startup 'kamdol.exe 30' "$kamdol" >>"$scratch/kamdol.txt"
  startup 'minimal_win32.exe' "$minimal" >>"$scratch/minimal.txt"
  startup "$text_peer" "$probe" >>"$scratch/text.txt"
done
k_start=$(median <"$scratch/kamdol.txt")
m_start=$(median <"$scratch/minimal.txt")
t_start=$(median <"$scratch/text.txt")
spread() { sort -g "$1" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }

# CPU while counting: the run time of the program's own process (a Linux process under
# Wine, found by its command line in this prefix), from 2 s after the start over 10 s, from
# the scheduler's account of each of its threads. wineserver's is taken too but not printed:
# it came out as 0 in every run, which cannot be right while the launcher polls.
# NOTE: each program lives on for some 4 s after the second reading (the countdown's end,
# the peers' --still and --titles), so that a loaded machine, which delays the readings, does
# not read a process that has already ended; one that has, or a thread that ended in between,
# must not count as a run time of 0: see cpu_between.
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
  local dir
  for dir in /proc/[0-9]*; do
    tr '\0' ' ' 2>/dev/null <"$dir/cmdline" | grep -Eqx "$1 *" || continue
    tr '\0' '\n' 2>/dev/null <"$dir/environ" | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    echo "${dir#/proc/}"
    return 0
  done
  return 1
}
cpu_run() {  # LINE PROGRAM REGEX LAUNCHER_OPTIONS... -> "program% wineserver%", or nothing
  local t0 pid server ok=1
  t0=$(date +%s.%N)
  launch "$1" "$2" "${@:4}" &
  local launched=$!
  pid=
  until [ -n "$pid" ]; do pid=$(process_of "$3" || true); sleep 0.01; done
  server=$(process_of '(/[^ ]*/)?wineserver(64)? .*' || true)
  sleep "$(calc "$t0 + 2 - $(date +%s.%N)" | sed 's/^-.*/0/')"
  thread_ns "$pid" >"$scratch/a" || ok=
  thread_ns "$server" >"$scratch/sa" || true
  t0=$(date +%s.%N)
  sleep 10
  thread_ns "$pid" >"$scratch/b" || ok=
  thread_ns "$server" >"$scratch/sb" || true
  local wall
  wall=$(calc "$(date +%s.%N) - $t0")
  wait "$launched"
  if [ -z "$ok" ]; then
    echo "  ($1: the process had ended before the second reading; run not counted)" >&2
    return 0
  fi
  echo "$(calc "$(cpu_between "$scratch/a" "$scratch/b") / 1e9 / $wall * 100")" \
    "$(calc "$(cpu_between "$scratch/sa" "$scratch/sb") / 1e9 / $wall * 100")"
}
: >"$scratch/kamdol_cpu.txt" && : >"$scratch/minimal_cpu.txt" && : >"$scratch/tick_cpu.txt"
for ((i = 0; i < cpu_runs; i++)); do
  # 15 s: the countdown ends after the 10 s measured; the launcher closes the window once
  # its title has stood still, as it does the minimal window's.
  cpu_run 'kamdol.exe 15' "$kamdol" 'kamdol\.exe 15' --still 1500 --close \
    >>"$scratch/kamdol_cpu.txt"
  cpu_run 'minimal_win32.exe' "$minimal" 'minimal_win32\.exe' --still 16000 --close \
    >>"$scratch/minimal_cpu.txt"
  # The peer's title changes for ever: the launcher closes it after 16 s.
  cpu_run "$tick_peer" "$probe" "$(pattern "$tick_peer")" --still 16000 --titles 160 --close \
    >>"$scratch/tick_cpu.txt"
done
wine_harness_take_wineboot_calls >/dev/null

# The 10-second countdown: the launcher reports every title with its time; the recorder's
# log is written once, when Wine starts wineboot for the shutdown request.
log=$WINE_HARNESS_ROOT/wineboot.log
: >"$scratch/countdown.txt"
for ((i = 0; i < cpu_runs; i++)); do
  wine_harness_take_wineboot_calls >/dev/null
  launch 'kamdol.exe 10' "$kamdol" --still 1500 --close
  recorded=$(stat -c %.6Y "$log")
  calls=$(wine_harness_take_wineboot_calls)
  shown=$(field title 1)
  last=$(awk -F'\t' '$1 == "title" && $3 ~ / 0\.0/ { print $2; exit }' "$scratch/out")
  first=$(awk -F'\t' '$1 == "title" && $3 ~ / 9\.9/ { print $2; exit }' "$scratch/out")
  # window shown -> request, window shown -> 0.0, 9.9 -> 0.0, start -> request
  echo "$(calc "$recorded - $shown") $(calc "$last - $shown") $(calc "$last - $first")" \
    "$(calc "$recorded - $(field started)")" >>"$scratch/countdown.txt"
done
cmedian() { cut -d' ' -f"$1" "$scratch/countdown.txt" | median; }
cspread() { cut -d' ' -f"$1" "$scratch/countdown.txt" >"$scratch/column" && spread "$scratch/column"; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "NOT met") }'; }

echo "under Wine, medians of $runs start-up and $cpu_runs CPU/countdown runs each, alternating (min-max):"
ratio=$(calc "$k_start / $m_start")
echo "  start to window shown: kamdol.exe $k_start s ($(spread "$scratch/kamdol.txt")), minimal Win32 window $m_start s ($(spread "$scratch/minimal.txt")): ratio $ratio (goal 1.2 or less: $(verdict "$ratio" 1.2))"
echo "  start to window shown, the peer with one Japanese button in Kamdol's font and common controls 6: $t_start s ($(spread "$scratch/text.txt")): kamdol.exe / peer $(calc "$k_start / $t_start"), peer / minimal $(calc "$t_start / $m_start")"
cut -d' ' -f1 "$scratch/kamdol_cpu.txt" >"$scratch/column"
k_cpu=$(median <"$scratch/column") k_cpu_spread=$(spread "$scratch/column")
cut -d' ' -f1 "$scratch/minimal_cpu.txt" >"$scratch/column"
m_cpu=$(median <"$scratch/column") m_cpu_spread=$(spread "$scratch/column")
echo "  CPU while counting (2 s after start, over 10 s): kamdol.exe $k_cpu% of a core ($k_cpu_spread), minimal Win32 window $m_cpu% ($m_cpu_spread); wineserver's share not counted (goal under 0.5%: $(verdict "$k_cpu" 0.4999))"
cut -d' ' -f1 "$scratch/tick_cpu.txt" >"$scratch/column"
t_cpu=$(median <"$scratch/column") t_cpu_spread=$(spread "$scratch/column")
echo "  CPU of the peer doing a tick's work only (new title and one bar step every 100 ms): $t_cpu% ($t_cpu_spread): kamdol.exe / peer $(awk -v k="$k_cpu" -v t="$t_cpu" 'BEGIN { if (t > 0) printf "%.2f", k / t; else print "-" }')"
echo "  countdown 10 s (requests: ${calls:-none}):"
echo "    window shown -> shutdown recorded:  $(cmedian 1) s ($(cspread 1)), $(calc "($(cmedian 1) - 10) * 10")% off (goal within 1%: $(verdict "$(calc "($(cmedian 1) - 10) * 10" | tr -d -)" 1))"
echo "    process start -> shutdown recorded: $(cmedian 4) s ($(cspread 4))"
echo "    window shown -> 0.0 shown:          $(cmedian 2) s ($(cspread 2))"
echo "    9.9 shown -> 0.0 shown (99 ticks):  $(cmedian 3) s ($(cspread 3))"
