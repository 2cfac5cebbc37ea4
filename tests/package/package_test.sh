#!/usr/bin/env bash
# package_test.sh BUILD_DIR
#
# Makes the Debian package from BUILD_DIR, unpacks it into a temporary root (dpkg -x, so
# nothing is installed on the machine) and checks what a user gets: the desktop entry
# validates, the manual page renders, the icons are there, and the installed binary starts
# and shows its window. Run it under mock_logind.sh and display.sh, like the e2e tests.
set -uo pipefail
build=$1
[ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] && [ -n "${DISPLAY:-}" ] ||
  { echo "package_test.sh: run under mock_logind.sh and display.sh" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-package.XXXXXX") || exit 2
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
check() {
  local what=$1
  shift
  "$@" || { echo "FAIL: $what" >&2; failures=$((failures + 1)); }
}

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; exit 1; }
deb=$(ls "$work"/out/*.deb)
check "one package" [ -f "$deb" ]
info=$(dpkg-deb --info "$deb")
check "dependencies computed: $(grep Depends <<<"$info")" grep -qE '^ Depends: .*libqt6widgets6' <<<"$info"
check "recommends the font" grep -qE '^ Recommends: .*fonts-ipafont-gothic' <<<"$info"

root=$work/root
dpkg -x "$deb" "$root"
for f in usr/bin/kamdol usr/share/applications/kamdol.desktop usr/share/man/man1/kamdol.1 \
  usr/share/icons/hicolor/32x32/apps/kamdol.png usr/share/icons/hicolor/scalable/apps/kamdol.svg \
  usr/share/doc/kamdol/LICENSE; do
  check "installs /$f" [ -e "$root/$f" ]
done
check "desktop entry validates" desktop-file-validate "$root/usr/share/applications/kamdol.desktop"
page=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/kamdol.1" 2>"$work/man.err")
check "manual page renders: $(cat "$work/man.err")" [ ! -s "$work/man.err" ]
check "manual page names the options" grep -q 'SECONDS' <<<"$page"
check "manual page says what T deletes" grep -q 'WHAT T DELETES' <<<"$page"

# The installed binary starts and shows its window; Ctrl+C closes it with no request.
XDG_DATA_HOME=$work/data QT_QPA_PLATFORM=xcb "$root/usr/bin/kamdol" 30 >"$work/out.log" 2>&1 &
pid=$!
window=$(timeout 10 xdotool search --sync --name '^K a m d o l' | head -n 1)
check "the installed program shows its window" [ -n "$window" ]
if [ -n "$window" ]; then
  xdotool windowactivate --sync "$window" key ctrl+c
  for ((i = 0; i < 100; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  check "and closes on Ctrl+C" bash -c "! kill -0 $pid 2>/dev/null"
fi
pid=
check "no power request" bash -c "! grep -qE 'PowerOff|Reboot' '$KAMDOL_MOCK_LOGIND_LOG'"

[ "$failures" -eq 0 ] || exit 1
echo "ok: $(basename "$deb")"
