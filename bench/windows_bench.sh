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
#    minimal Win32 window built the same way (median of 5 runs each).
# Everything runs in a throwaway Wine prefix whose wineboot.exe is the recorder, on a private
# display: no request reaches the machine.
set -uo pipefail
cd "$(dirname "$0")/.."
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
echo "kamdol.exe stripped: $(calc "$size / 1024") KB (goal: under 400 KB)"
imports=$(x86_64-w64-mingw32-objdump -p "$kamdol" | awk '/DLL Name:/ { print $3 }')
# The DLLs every Windows has; a toolchain runtime (libstdc++, libgcc, winpthread) is not one.
own='^(kernel32|user32|gdi32|comctl32|comdlg32|shell32|shlwapi|advapi32|ole32|oleaut32|uxtheme|msvcrt|ucrtbase|ntdll|api-ms-win-.*)\.dll$'
foreign=$(tr 'A-Z' 'a-z' <<<"$imports" | grep -Ev "$own" || true)
verdict="all of them Windows' own"
[ -z "$foreign" ] || verdict="not Windows' own: $(tr '\n' ' ' <<<"$foreign")"
echo "imports: $(tr '\n' ' ' <<<"$imports")-> $verdict"

# --- The baseline, built the same way (bench/CMakeLists.txt).
minimal=$build/bench/minimal_win32.exe
[ -f "$minimal" ] || { echo "no $minimal: build $build first" >&2; exit 2; }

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
}
for i in 1 2 3 4 5; do startup 'kamdol.exe 30' "$kamdol"; echo; done >"$scratch/kamdol.txt"
for i in 1 2 3 4 5; do startup 'minimal_win32.exe' "$minimal"; echo; done >"$scratch/minimal.txt"
k_start=$(median <"$scratch/kamdol.txt")
m_start=$(median <"$scratch/minimal.txt")

# The 10-second countdown: the launcher reports every title with its time; the recorder's
# log is written once, when Wine starts wineboot for the shutdown request.
log=$WINE_HARNESS_ROOT/wineboot.log
wine_harness_take_wineboot_calls >/dev/null
launch 'kamdol.exe 10' "$kamdol" --still 1500 --close
recorded=$(stat -c %.6Y "$log")
calls=$(wine_harness_take_wineboot_calls)
shown=$(field title 1)
last=$(awk -F'\t' '$1 == "title" && $3 ~ / 0\.0/ { print $2; exit }' "$scratch/out")
first=$(awk -F'\t' '$1 == "title" && $3 ~ / 9\.9/ { print $2; exit }' "$scratch/out")

echo "countdown of 10 s under Wine (requests: ${calls:-none}):"
echo "  window shown -> 0.0 shown:           $(calc "$last - $shown") s ($(calc "($last - $shown) / 10") of 10 s)"
echo "  window shown -> shutdown recorded:   $(calc "$recorded - $shown") s ($(calc "($recorded - $shown) / 10") of 10 s; goal within 1%)"
echo "  9.9 shown -> 0.0 shown (99 ticks):   $(calc "$last - $first") s ($(calc "($last - $first) / 9.9") of 9.9 s)"
echo "  process start -> shutdown recorded:  $(calc "$recorded - $(field started)") s"
echo "start-up under Wine, process start -> window shown (median of 5):"
echo "  kamdol.exe $k_start s, minimal Win32 window $m_start s: $(calc "$k_start / $m_start") times"
