#!/usr/bin/env bash
# The whole program under Wine, on an Xvfb display with openbox, in one throwaway prefix
# whose wineboot.exe records the shutdown and restart requests. Each case starts kamdol.exe
# through the launcher, which prints every title the window shows, then drives it with real
# keys and clicks (xdotool) and checks the titles, the window on the X side, the recorded
# requests and the trash of the temporary HOME. Nothing here waits for a time: every wait is
# for a condition, with a deadline that only bounds a hang.
# usage: kamdol_e2e.sh WINE_HARNESS RECORDER_EXE LAUNCHER_EXE KAMDOL_EXE SCREENSHOT
set -uo pipefail

harness=$1
recorder=$2
launcher=$3
kamdol=$4
screenshot=$5
# shellcheck source=wine_harness.sh
source "$harness"

# UTF-8 for Wine's conversions and for the titles xdotool prints.
export LC_ALL=C.UTF-8

wine_harness_start --display "$recorder" || exit 1
logs=$(dirname "$screenshot")/wine_kamdol_logs
# The launchers' reports stay beside the screenshot, for a look after a failure.
keep_logs() {
  [ -n "${work:-}" ] || return 0
  rm -rf "$logs"
  cp -r "$work" "$logs" 2>/dev/null
}
trap 'keep_logs; wine_harness_stop' EXIT
# One session for the whole run: a persistent server keeps Wine's own processes up between
# cases, so each start costs a program start, not a session start.
"$WINESERVER" -p
work=$WINE_HARNESS_ROOT/e2e
mkdir -p "$work" "$(dirname "$screenshot")"
trash=$XDG_DATA_HOME/Trash
program="Z:${kamdol//\//\\}"
shutdown_call='C:\windows\system32\wineboot.exe --end-session --shutdown'
restart_call='C:\windows\system32\wineboot.exe --end-session'

prefix='K a m d o l ... '
time_title() {  # tenths -> the time display
  printf '%sあと だいたい %d.%d秒' "$prefix" $(($1 / 10)) $(($1 % 10))
}

# --- Starting and ending the program.

out=
launched=
# start NAME LINE [LAUNCHER OPTIONS...]: starts the program with the command line LINE.
start() {
  local name=$1 line=$2
  shift 2
  out=$work/$name.out
  KAMDOL_LAUNCH_LINE=$line "$WINE" "$launcher" "$@" "$program" >"$out" 2>"$out.err" &
  launched=$!
}

titles() {  # the titles the launcher has seen so far
  awk -F'\t' '$1 == "title" { print $3 }' "$out"
}

has_exited() { grep -q '^exited' "$out"; }

# finish WHAT: waits for the program to end; it must end with status 0.
finish() {
  if ! eventually has_exited; then
    fail "$1: the program did not end"
    "$WINESERVER" -k
    "$WINESERVER" -p
  else
    expect_equal "$1: exit" "$(awk -F'\t' '$1 == "exited" { print $3 }' "$out")" 0
  fi
  wait "$launched" 2>/dev/null
}

# The program's main window on the X side: visible, titled, and wider than the one-pixel
# window that carries the taskbar name.
main_window() {
  local w
  for w in $(xdotool search --onlyvisible --name '^K a m d o l' 2>/dev/null); do
    if [ "$(xwininfo -id "$w" | awk '/Width:/ { print $2 }')" -gt 1 ]; then
      echo "$w"
      return 0
    fi
  done
  return 1
}

window=
find_window() {  # WHAT: waits for the main window and activates it
  window=
  if ! eventually main_window; then
    fail "$1: no window"
    return 1
  fi
  window=$(main_window)
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  return 0
}

keys() {  # KEY...: typed into the active window
  xdotool key --delay 40 "$@"
}

title() { xdotool getwindowname "$window" 2>/dev/null; }
titled() { [ "$(title)" = "$1" ]; }
# The title changes from $1.
changes_from() { ! titled "$1"; }
# The title stays as it is now for a second: a running countdown changes it ten times.
steady() {
  local now
  now=$(title)
  [ -n "$now" ] && holds_for 1 'titled "$now"'
}
state() { xprop -id "$1" _NET_WM_STATE; }
on_top() { state "$window" | grep -q _NET_WM_STATE_ABOVE; }
# Not on top, as far as a window that answers shows.
not_on_top() {
  local now
  now=$(state "$window") && ! grep -q _NET_WM_STATE_ABOVE <<<"$now"
}

take_calls() { wine_harness_take_wineboot_calls; }
recorded() { [ -n "$(wine_harness_wineboot_calls)" ]; }
# expect_calls WHAT EXPECTED: waits for a request when one is expected, then compares
# everything recorded since the last check. When none is expected it does not wait: a late
# request is still in the log at the next check, which then fails.
expect_calls() {
  [ -z "$2" ] || eventually recorded
  expect_equal "$1: requests" "$(take_calls)" "$2"
}

trash_file() {  # puts a file in the trash as a file manager would
  mkdir -p "$trash/files" "$trash/info"
  printf 'trashed %s\n' "$1" >"$trash/files/$1"
  printf '[Trash Info]\nPath=%s\nDeletionDate=2024-05-01T12:00:00\n' "$HOME/$1" \
    >"$trash/info/$1.trashinfo"
}
trash_count() { find "$trash" -type f 2>/dev/null | wc -l; }

counting() {  # the title changes
  local before
  before=$(title)
  eventually changes_from "$before"
}

# --- A whole countdown: the titles, the window, the request at zero.
echo "== countdown of 1 second"
trash_file kept
start countdown 'kamdol.exe 1' --still 1500
if find_window countdown; then
  # Every title is the time display, falling by tenths, from the stored one to 0.0.
  mapfile -t seen < <(eventually grep -q "$(time_title 0)" "$out"; titles)
  expect_equal "countdown: first title" "${seen[0]:-}" "K a m d o l"
  expect_equal "countdown: last title" "${seen[${#seen[@]} - 1]:-}" "$(time_title 0)"
  next=9
  for t in "${seen[@]:1}"; do
    matched=0
    for ((; next >= 0; next--)); do
      if [ "$t" = "$(time_title "$next")" ]; then
        matched=1
        next=$((next - 1))
        break
      fi
    done
    check "countdown: title [$t] in falling order in: ${seen[*]}" '[ "$matched" -eq 1 ]'
  done
  check "countdown: at least 9 titles: ${seen[*]}" '[ "${#seen[@]}" -ge 9 ]'
  expect_calls "countdown: at zero" "$shutdown_call"
  expect_equal "countdown: trash without T" "$(trash_count)" 2
  expect_equal "countdown: X title, Japanese intact" "$(title)" "$(time_title 0)"

  # 500 x 40 inside, fixed, centred on the 1280 x 800 screen, above others.
  geometry=$(xwininfo -id "$window")
  width=$(awk '/Width:/ { print $2 }' <<<"$geometry")
  height=$(awk '/Height:/ { print $2 }' <<<"$geometry")
  left=$(awk '/Absolute upper-left X:/ { print $4 }' <<<"$geometry")
  top=$(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$geometry")
  expect_equal "countdown: client size" "${width}x$height" "500x40"
  hints=$(xprop -id "$window" WM_NORMAL_HINTS)
  check "countdown: minimum size: $hints" 'grep -q "minimum size: 500 by 40" <<<"$hints"'
  check "countdown: maximum size: $hints" 'grep -q "maximum size: 500 by 40" <<<"$hints"'
  # Motif functions (the second field): resize 0x2, minimise 0x8, maximise 0x10.
  functions=$(xprop -id "$window" _MOTIF_WM_HINTS | awk -F'[=,] *' '{ print $3 }')
  check "countdown: may not resize, minimise or maximise ($functions)" \
    '[ -n "$functions" ] && (((functions & 0x1a) == 0))'
  centre_x=$((left + width / 2))
  centre_y=$((top + height / 2))
  check "countdown: centred: client centre at $centre_x, $centre_y" \
    '((centre_x >= 639 && centre_x <= 641 && centre_y >= 395 && centre_y <= 420))'
  check "countdown: above others" 'eventually on_top'
  # The taskbar name: the window's title counts down, its owner keeps the application's.
  check "countdown: main window not on the taskbar" \
    'state "$window" | grep -q _NET_WM_STATE_SKIP_TASKBAR'
  owner=$(xprop -id "$window" WM_TRANSIENT_FOR | awk '{ print $NF }')
  expect_equal "countdown: taskbar name" "$(xdotool getwindowname "$owner" 2>&1)" "K a m d o l"
  owner_state=$(state "$owner")
  check "countdown: owner on the taskbar ($owner_state)" \
    '[ -n "$owner_state" ] && ! grep -q SKIP_TASKBAR <<<"$owner_state"'

  # An ordinary window brought to the front does not cover it.
  xev -geometry 700x300+290+250 -name ordinary >/dev/null 2>&1 &
  xev=$!
  if eventually xdotool search --onlyvisible --name '^ordinary$'; then
    ordinary=$(xdotool search --onlyvisible --name '^ordinary$' | head -n 1)
    xdotool windowactivate --sync "$ordinary" >/dev/null 2>&1
    # The window manager raises a window before it gives it the focus, so once it is
    # active the order is final.
    check "countdown: the ordinary window is active" \
      'eventually "[ \"\$(xdotool getactivewindow)\" = \$ordinary ]"'
    stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
    above=$(printf '%d ' $stacking | awk -v a="$window" -v b="$ordinary" '{
      for (i = 1; i <= NF; i++) { if ($i == a) ia = i; if ($i == b) ib = i }
      print (ia > ib) ? "yes" : "no" }')
    expect_equal "countdown: above an ordinary window in front" "$above" yes
    import -window root "$screenshot" && echo "screenshot: $screenshot"
  else
    fail "countdown: the ordinary window did not appear"
  fi
  kill "$xev" 2>/dev/null
  wait "$xev" 2>/dev/null

  # Alt+F4 is the system's: the window closes at once, with no request.
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  keys alt+F4
fi
finish countdown
expect_calls "countdown: after Alt+F4" ""

# --- 0 T: the trash is emptied, then the shutdown requested.
echo "== 0 T"
trash_file report.txt
# More trashed files, so that the emptying takes a while (Wine's shell erases files only,
# not folders); the recorder counts what is left in files/ at the moment the shutdown
# request reaches it. The window is closed only once the request has had time to come:
# closed during the emptying, it would make none.
for ((i = 0; i < 200; i++)); do
  : >"$trash/files/bulk$i"
  printf '[Trash Info]\nPath=%s\nDeletionDate=2024-05-01T12:00:00\n' "$HOME/bulk$i" \
    >"$trash/info/bulk$i.trashinfo"
done
KAMDOL_WINEBOOT_COUNT="Z:${trash//\//\\}\\files" \
  start zero-trash 'kamdol.exe 0 T' --still 8000 --close
expect_calls "0 T" "$shutdown_call"
finish "0 T"
expect_equal "0 T: trash emptied" "$(trash_count)" 0
expect_equal "0 T: entries left in the trash when the shutdown was asked for" \
  "$(grep -- '--shutdown' "$WINE_HARNESS_ROOT/wineboot.log.count" 2>&1 | cut -d' ' -f1)" 0
expect_equal "0 T: title" "$(titles | tail -n 1)" "$(time_title 0)"

# --- The commands from the keyboard, one program each.

# One command by its key: the requests it makes, the title it leaves on the X side, whether
# it ends the program, and whether the trash is left as it was.
command_case() {  # NAME LINE KEYS EXPECTED_CALLS EXPECTED_TITLE ENDS TRASH_LEFT
  local name=$1 line=$2 keys_=$3 calls=$4 expected_title=$5 ends=$6 trash_left=$7
  echo "== $name"
  trash_file "$name"
  local before
  before=$(trash_count)
  start "$name" "$line" --titles 2
  find_window "$name" || {
    finish "$name"
    return
  }
  eventually grep -q "$prefix" "$out"
  # shellcheck disable=SC2086
  keys $keys_
  expect_calls "$name" "$calls"
  if [ "$ends" = ends ]; then
    finish "$name"
  else
    [ -n "$expected_title" ] &&
      check "$name: title $expected_title" 'eventually titled "$expected_title"'
    check "$name: the program still runs" '! has_exited'
    keys ctrl+c
    finish "$name"
    expect_calls "$name: closing" ""
  fi
  if [ "$trash_left" = kept ]; then
    expect_equal "$name: trash" "$(trash_count)" "$before"
  fi
}

command_case ctrl-r 'kamdol.exe 30' ctrl+r "$restart_call" "${prefix}R e b o o t" stays kept
command_case ctrl-d-after-t 'kamdol.exe 30 T' ctrl+d "$shutdown_call" "${prefix}S h u t d o w n" stays kept
command_case d-on-a-button 'kamdol.exe 30' d "$shutdown_call" "${prefix}S h u t d o w n" stays kept
command_case ctrl-c 'kamdol.exe 30 T' ctrl+c "" "" ends kept
command_case alt-c 'kamdol.exe 30 T' alt+c "" "" ends kept

# --- Keys that do nothing, then Tab to a button and Space on it.
echo "== escape and ctrl+shift+c"
trash_file idle
start idle 'kamdol.exe 30 T' --titles 2
if find_window idle; then
  eventually grep -q "$prefix" "$out"
  keys Escape ctrl+shift+c
  check "idle: the trash is still there after Escape and Ctrl+Shift+C" '[ "$(trash_count)" -gt 0 ]'
  keys Tab Tab space  # Cancel -> Stop -> TrashClear
  # The keys before Space were handled before it, so once the trash is empty their effect
  # shows too.
  check "idle: Space on TrashClear empties the trash" 'eventually "[ \$(trash_count) -eq 0 ]"'
  check "idle: Escape or Ctrl+Shift+C did not end the program" '! has_exited'
  check "idle: still counting after Escape, Ctrl+Shift+C and TrashClear" counting
  expect_calls "idle: Escape, Ctrl+Shift+C, TrashClear" ""
  keys ctrl+c
fi
finish idle

# --- Pause and resume, by keys and by a click.
echo "== pause and resume"
start pause 'kamdol.exe 30' --titles 2
if find_window pause; then
  eventually grep -q "$prefix" "$out"
  keys ctrl+s
  check "pause: Ctrl+S holds the title" 'eventually steady'
  paused=$(title)
  keys alt+s
  check "pause: Alt+S resumes from $paused" 'eventually changes_from "$paused"'
  # A click on Stop pauses again; Enter presses the clicked button, which now reads Go.
  xdotool mousemove --window "$window" $((96 + 35)) $((8 + 12)) click 1
  check "pause: a click on Stop holds the title" 'eventually steady'
  paused=$(title)
  keys Return
  check "pause: Enter on Go resumes from $paused" 'eventually changes_from "$paused"'
  expect_calls pause ""
  keys ctrl+c
fi
finish pause

# --- The Version message: centred, the countdown held, the window no longer on top.
echo "== version"
start version 'kamdol.exe 30' --titles 2
if find_window version; then
  eventually grep -q "$prefix" "$out"
  keys ctrl+v
  message_box() {
    local w
    for w in $(xdotool search --onlyvisible --name '^K a m d o l$' 2>/dev/null); do
      [ "$w" != "$window" ] && [ "$(xwininfo -id "$w" | awk '/Width:/ { print $2 }')" -gt 1 ] &&
        echo "$w" && return 0
    done
    return 1
  }
  if eventually message_box; then
    box=$(message_box)
    geometry=$(xwininfo -id "$box")
    box_x=$(($(awk '/Absolute upper-left X:/ { print $4 }' <<<"$geometry") +
      $(awk '/Width:/ { print $2 }' <<<"$geometry") / 2))
    box_y=$(($(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$geometry") +
      $(awk '/Height:/ { print $2 }' <<<"$geometry") / 2))
    check "version: message centred: at $box_x, $box_y" \
      '((box_x >= 630 && box_x <= 650 && box_y >= 380 && box_y <= 420))'
    check "version: the window is not kept on top under the message" 'eventually not_on_top'
    check "version: the countdown holds under the message" 'eventually steady'
    held=$(title)
    import -window root "${screenshot%.png}_version.png"
    xdotool windowactivate --sync "$box" >/dev/null 2>&1
    keys Return
    box_shown() { xdotool search --onlyvisible --name '^K a m d o l$' | grep -qx "$box"; }
    check "version: Enter dismisses the message" 'eventually "! box_shown"'
    check "version: on top again after the message" 'eventually on_top'
    check "version: the countdown resumes from $held" 'eventually changes_from "$held"'
  else
    fail "version: no message"
  fi
  expect_calls version ""
  xdotool windowactivate --sync "$window" >/dev/null 2>&1
  keys ctrl+c
fi
finish version

# --- Hand-made command lines, read by the program's own rules: the first time display
# tells the count.
echo "== raw command lines"
raw_line() {  # NAME LINE TENTHS
  start "$1" "$2" --titles 3 --close
  finish "$1"
  expect_equal "$1: first time shown" "$(titles | grep -m 1 -F "$prefix")" "$(time_title "$3")"
}
raw_line empty-quoted 'kamdol.exe "" 30' 299
raw_line empty-quoted-not-counted 'kamdol.exe "" word 20' 199
raw_line leading-blank 'kamdol.exe " 30"' 299
raw_line trailing-blank 'kamdol.exe "30 "' 99
raw_line open-quote 'kamdol.exe "30 T' 99
raw_line tab-and-quoted-path $'"C:\\Program Files\\Kamdol\\kamdol.exe"\t15' 149
expect_calls "raw command lines" ""

# --- Screens of 144 and 192 dots per inch: font and layout scaled by 1.5 and 2, the frame
# the window manager draws centred on the screen. Wine takes the resolution from the
# registry when a session starts, hence a new session each; these cases come last.
# The frame of window $1 as "left top width height", once the window manager tells it.
frame_of() {
  local extents fl fr ft fb
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ' ')
  IFS=, read -r fl fr ft fb <<<"$extents"
  [ -n "$fb" ] || return 1
  xwininfo -id "$1" | awk -v fl="$fl" -v fr="$fr" -v ft="$ft" -v fb="$fb" '
    /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /^ +Width:/ { w = $2 } /^ +Height:/ { h = $2 }
    END { print x - fl, y - ft, w + fl + fr, h + ft + fb }'
}
within() { [ "$(($2 - $3))" -le "$1" ] && [ "$(($3 - $2))" -le "$1" ]; }
# Within a pixel: in twice the centres, to stay in whole pixels, within 2.
frame_centred() {
  local left top width height
  read -r left top width height <<<"$(frame_of "$1")" || return 1
  [ -n "$height" ] && within 2 "$((2 * left + width))" 1280 && within 2 "$((2 * top + height))" 800
}
for row in 144:750x60 192:1000x80; do
  dpi=${row%%:*}
  echo "== $dpi dpi"
  "$WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1
  "$WINESERVER" -k
  "$WINESERVER" -w
  "$WINESERVER" -p
  start "dpi$dpi" 'kamdol.exe 30' --titles 2
  if find_window "$dpi dpi"; then
    geometry=$(xwininfo -id "$window")
    expect_equal "$dpi dpi: client size" \
      "$(awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }' <<<"$geometry")" \
      "${row#*:}"
    check "$dpi dpi: the frame centred on the 1280x800 screen within a pixel" \
      'eventually "frame_centred $window" || { echo "frame: $(frame_of "$window")"; false; }'
    keys ctrl+c
  fi
  finish "$dpi dpi"
  expect_calls "$dpi dpi" ""
done

check_exit
