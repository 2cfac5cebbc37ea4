#!/usr/bin/env bash
# shellcheck disable=SC2016,SC2034,SC2317  # conditions are quoted, check runs them later
# package_test.sh BUILD_DIR
#
# Makes the Debian package from BUILD_DIR as scripts/package does (cpack), or takes the one
# KAMDOL_PACKAGE_DEB names (for example what scripts/package built), and checks it the
# way Debian and software centres do: lintian finds no error and no warning, the AppStream
# metainfo validates and pairs with the desktop entry, hardening-check finds every hardening
# feature in the packaged program, and its debug information is in the -dbgsym package
# beside it and not in the program. Then it unpacks the package into a
# temporary root (dpkg -x, so nothing is installed on the machine) and checks what a user
# gets: the files and their modes, the manual page, the icons, and the installed binary,
# which starts, shows its window with its own icon and the class the desktop entry names,
# and closes. Run it under mock_logind.sh and display.sh, like the e2e tests.
set -uo pipefail
build=$1

# shellcheck source=../e2e/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../e2e/lib.sh"

if [ -z "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] || [ -z "${KAMDOL_MOCK_LOGIND_LOG:-}" ]; then
  echo "package_test.sh: run under mock_logind.sh" >&2
  exit 2
fi
[ -n "${DISPLAY:-}" ] || { echo "package_test.sh: run under display.sh" >&2; exit 2; }
need cpack dpkg-deb lintian appstreamcli desktop-file-validate man identify xdotool xprop \
  hardening-check readelf objdump g++

id=io.github.kamdol.Kamdol
icon_sizes="16 20 24 32 40 48 64 256"

work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-package.XXXXXX") || exit 2
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

shopt -s nullglob
if [ -n "${KAMDOL_PACKAGE_DEB:-}" ]; then
  debs=("$KAMDOL_PACKAGE_DEB")
  ddebs=("$(dirname "$KAMDOL_PACKAGE_DEB")"/kamdol-dbgsym_*.ddeb)
elif (cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1); then
  debs=("$work"/out/*.deb)
  ddebs=("$work"/out/kamdol-dbgsym_*.ddeb)
else
  cat "$work/cpack.log"
  fail "cpack made no package"
  check_exit
fi
shopt -u nullglob
expect_equal "one package" "${#debs[@]}" 1
[ "${#debs[@]}" -eq 1 ] || check_exit
deb=${debs[0]}

# --- what Debian's tools say -----------------------------------------------------------
info=$(dpkg-deb --info "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
check "dependencies computed: $(field Depends)" 'grep -qE "libqt6widgets6" <<<"$(field Depends)"'
check "depends on Qt's Wayland platform" 'grep -qE "(^|, )qt6-wayland(,|$| )" <<<"$(field Depends)"'
check "recommends the font" 'grep -qE "fonts-ipafont-gothic" <<<"$(field Recommends)"'
expect_equal "section" "$(field Section)" utils
expect_equal "priority" "$(field Priority)" optional
check "description lines fit in 80 columns" \
  '! dpkg-deb --field "$deb" Description | grep -qE "^.{81}"'

# lintian's own verdict: any error or warning fails it; infos and pedantic tags are shown.
lintian --pedantic --display-info --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1
lintian_status=$?
cat "$work/lintian.txt"
expect_equal "lintian: no error, no warning" "$lintian_status" 0
check "lintian: no hardening tag" '! grep -q " hardening-" "$work/lintian.txt"'

# Owners and modes as the archive holds them: root, and 0755 or 0644 only.
listing=$(dpkg-deb --contents "$deb")
check "every file owned by root/root" '! awk "\$2 != \"root/root\"" <<<"$listing" | grep -q .'
check "directories 0755" '! grep -E "^d" <<<"$listing" | grep -vq "^drwxr-xr-x "'
check "the program 0755" 'grep -qE "^-rwxr-xr-x .* \./usr/bin/kamdol$" <<<"$listing"'
check "other files 0644" \
  '! grep -E "^-" <<<"$listing" | grep -v " ./usr/bin/kamdol$" | grep -vq "^-rw-r--r-- "'

# --- what a user gets ------------------------------------------------------------------
root=$work/root
dpkg -x "$deb" "$root"
installed=(usr/bin/kamdol "usr/share/applications/$id.desktop" "usr/share/metainfo/$id.metainfo.xml"
  usr/share/man/man1/kamdol.1.gz usr/share/doc/kamdol/copyright usr/share/doc/kamdol/changelog.gz
  usr/share/icons/hicolor/scalable/apps/kamdol.svg)
for size in $icon_sizes; do
  installed+=("usr/share/icons/hicolor/${size}x$size/apps/kamdol.png")
done
for f in "${installed[@]}"; do
  check "installs /$f" '[ -f "$root/$f" ]'
done
for size in $icon_sizes; do
  png=$root/usr/share/icons/hicolor/${size}x$size/apps/kamdol.png
  expect_equal "the ${size}x$size icon's size" "$(identify -format '%wx%h %[channels]' "$png" 2>&1)" \
    "${size}x$size srgba"
done

# --- the release build's hardening ------------------------------------------------------
# hardening-check names each feature on a line of its own: "yes", "no, ..." or, for a
# feature it can only see where the code needed it, "unknown, ...". A "no" fails.
program=$root/usr/bin/kamdol
hardening=$(hardening-check "$program" 2>&1)
echo "$hardening"
# NOTE: the control-flow protection's mark (the x86 feature IBT, SHSTK) is set by the linker
# only when every object linked carries it, and Debian 12's C start files (Scrt1.o, crti.o,
# crtn.o) do not: there no program gets it. There the line may say "no" only if the
# program's own code has the protection's landing pads and the system's crti.o has no mark.
crti_unmarked() {
  local notes
  notes=$(readelf -n "$(g++ -print-file-name=crti.o)") && ! grep -q "x86 feature: IBT, SHSTK" <<<"$notes"
}
landing_pads() { objdump -d --no-show-raw-insn "$program" | grep -c $'\tendbr64' || true; }
feature_lines=0
while IFS= read -r line; do
  case $line in
    " Control flow integrity: no"*)
      feature_lines=$((feature_lines + 1))
      check "hardening-check:$line: the system's start files carry no mark" crti_unmarked
      check "hardening-check:$line: but the program's code has its landing pads" \
        '[ "$(landing_pads)" -gt 100 ]'
      ;;
    " "*:*)
      feature_lines=$((feature_lines + 1))
      check "hardening-check:$line" '! grep -qE ": no(,|$)" <<<"$line"'
      ;;
  esac
done <<<"$hardening"
check "hardening-check named the features ($feature_lines)" '[ "$feature_lines" -ge 7 ]'
# Read, and with or without the section: a pipe into grep -q would fail on its own.
sections_of() { readelf -S -W "$1" | grep -E "^ +\[ *[0-9]+\]"; }
has_debug_info() { sections_of "$1" >"$work/sections" && grep -qE " \.(z)?debug_info " "$work/sections"; }
no_debug_info() { sections_of "$1" >"$work/sections" && ! grep -qE " \.(z)?debug_info " "$work/sections"; }
check "the packaged program carries no debug information" 'no_debug_info "$program"'
# The -dbgsym package holds the debug information under the program's build id.
expect_equal "one -dbgsym package" "${#ddebs[@]}" 1
build_id=$(readelf -n "$program" | sed -n 's/^ *Build ID: //p')
check "the program has a build id" '[ -n "$build_id" ]'
if [ "${#ddebs[@]}" -eq 1 ] && [ -n "$build_id" ]; then
  debug_file=usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
  dpkg -x "${ddebs[0]}" "$work/dbgsym"
  check "the -dbgsym package holds /$debug_file" '[ -f "$work/dbgsym/$debug_file" ]'
  check "with the debug information" 'has_debug_info "$work/dbgsym/$debug_file"'
fi

check "changelog compressed" 'gzip -t "$root/usr/share/doc/kamdol/changelog.gz"'
check "copyright in the machine-readable format" \
  'head -n 1 "$root/usr/share/doc/kamdol/copyright" |
     grep -qx "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"'

desktop=$root/usr/share/applications/$id.desktop
check "desktop entry validates" 'desktop-file-validate "$desktop"'
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
check "metainfo validates" 'appstreamcli validate --no-net "$metainfo"'
# The tree check pairs the metainfo with the desktop entry its launchable names.
check "metainfo pairs with the installed desktop entry" 'appstreamcli validate-tree --no-net "$root"'
expect_equal "metainfo id" "$(sed -n 's:^ *<id>\(.*\)</id>$:\1:p' "$metainfo")" "$id"
check "metainfo states the launch options" 'grep -q "two launch options" "$metainfo"'

# --warnings: groff reports what it does not understand, as lintian has it do.
page=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/kamdol.1.gz" 2>"$work/man.err")
check "manual page renders: $(cat "$work/man.err")" '[ ! -s "$work/man.err" ]'
check "manual page names the options" 'grep -q SECONDS <<<"$page"'
check "manual page says what T deletes" 'grep -q "WHAT T DELETES" <<<"$page"'

# --- the installed binary --------------------------------------------------------------
# It starts and shows its window, which carries the program's icon at every size and the
# class the desktop entry names; Ctrl+C closes it with no request.
XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb "$root/usr/bin/kamdol" 30 >"$work/out.log" 2>&1 &
pid=$!
mapped_window() { xdotool search --onlyvisible --name '^K a m d o l' 2>/dev/null | head -n 1; }
running() { kill -0 "$pid" 2>/dev/null; }
wait_for 20 '[ -n "$(mapped_window)" ] || ! running'
window=$(mapped_window)
check "the installed program shows its window" '[ -n "$window" ]'
if [ -n "$window" ]; then
  icons=$(xprop -id "$window" -len 100000000 -notype _NET_WM_ICON |
    sed -n 's/^.*Icon (\([0-9]*\) x \([0-9]*\)).*$/\1x\2/p' | sort -n | tr '\n' ' ')
  # Every size but the largest, which only the icon theme carries.
  wanted=$(for size in $icon_sizes; do [ "$size" = 256 ] || printf '%sx%s ' "$size" "$size"; done)
  expect_equal "the window's own icon, every size up to 64" "$icons" "$wanted"
  # And its pixels are the icon's: the 32-pixel image, by the PNG the icon theme carries
  # (alpha everywhere; the colour where the pixel is opaque, the one place a window
  # manager's copy keeps it exactly).
  xprop -id "$window" -notype -f _NET_WM_ICON 32c _NET_WM_ICON >"$work/icon.txt"
  expect_equal "the window icon's 32-pixel image is the icon theme's" "$(
    /usr/bin/python3 - "$work/icon.txt" "$(dirname "$0")/../../packaging/linux/icons/kamdol-32.png" <<'PY'
import struct, sys, zlib
values = [int(v) for v in open(sys.argv[1]).read().split("=", 1)[1].split(",")]
images, i = {}, 0
while i + 2 <= len(values):
    w, h = values[i], values[i + 1]
    images[w] = values[i + 2:i + 2 + w * h]
    i += 2 + w * h
png = open(sys.argv[2], "rb").read()
data, at = b"", 8
while at < len(png):
    length, kind = struct.unpack(">I4s", png[at:at + 8])
    if kind == b"IDAT":
        data += png[at + 8:at + 8 + length]
    at += 12 + length
raw = zlib.decompress(data)  # rows of a filter byte (0: none) and RGBA pixels
wanted = []
for row in range(32):
    line = raw[row * 129 + 1:(row + 1) * 129]
    for x in range(32):
        r, g, b, a = line[4 * x:4 * x + 4]
        wanted.append((a, (r, g, b) if a == 255 else None))
got = [(p >> 24, ((p >> 16) & 255, (p >> 8) & 255, p & 255) if p >> 24 == 255 else None)
       for p in images.get(32, [])]
print("same" if got == wanted else "differs: %d pixels" % sum(x != y for x, y in zip(got, wanted)))
PY
  )" "same"
  # WM_CLASS(STRING) = "instance", "class": desktops match StartupWMClass to the class.
  class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
  expect_equal "StartupWMClass is the window's class" \
    "$(sed -n 's/^StartupWMClass=//p' "$desktop")" "$class"
  xdotool windowactivate --sync "$window" key ctrl+c
  check "and closes on Ctrl+C" 'eventually "! running"'
else
  cat "$work/out.log"
fi
check "no power request" '! grep -qE "PowerOff|Reboot" "$KAMDOL_MOCK_LOGIND_LOG"'

check_exit
