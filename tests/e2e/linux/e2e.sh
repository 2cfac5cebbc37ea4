#!/usr/bin/env bash
# e2e.sh SCENARIO KAMDOL [SHOT_DIR]
#
# Drives the real program through one scenario on a display of its own, against the mock
# logind: run it as  mock_logind.sh tests/e2e/display.sh e2e.sh SCENARIO KAMDOL.
# The program's trash is a fixture in a temporary XDG_DATA_HOME, and the program runs in a
# private mount namespace where every trash folder on the machine's own volumes is covered
# by an empty directory, so emptying can reach nothing but the fixture.
#
# Each scenario is a function scenario_NAME below; CMake makes one ctest entry of each, so
# a new scenario needs nothing but its function. Nothing here waits for a time: every wait
# is for a condition, with a deadline that only bounds a hang.
set -uo pipefail

scenario=$1
kamdol=$2
shots=${3:-}

# shellcheck source=../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
KAMDOL_CHECK_LABEL=$scenario

# shellcheck source=program.sh
source "$(dirname "${BASH_SOURCE[0]}")/program.sh"
program_setup e2e
need xprop xwininfo xmessage

# Seconds a title must stay the same to count as held: ten ticks of a running countdown.
held_for=1

# --- the trash fixture ----------------------------------------------------------------
trash=$XDG_DATA_HOME/Trash
mkdir -p "$trash/files/folder" "$trash/info" "$work/outside"
echo kept >"$work/outside/precious"
echo a >"$trash/files/a.txt"
echo b >"$trash/files/folder/b.txt"
ln -s "$work/outside/precious" "$trash/files/link"
for name in a.txt folder link; do
  printf '[Trash Info]\nPath=/tmp/%s\nDeletionDate=2026-12-01T10:00:00\n' "$name" \
    >"$trash/info/$name.trashinfo"
done
trash_count() { find "$trash/files" "$trash/info" -mindepth 1 | wc -l; }
trash_before=$(trash_count)

# --- the program ----------------------------------------------------------------------
on_top() { xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_ABOVE; }
# Not on top, as far as a window that answers shows.
not_on_top() {
  local state
  state=$(xprop -id "$window" _NET_WM_STATE) && ! grep -q _NET_WM_STATE_ABOVE <<<"$state"
}

seconds_left() {  # the number in "K a m d o l ... あと だいたい 12.3秒"
  title | sed -nE 's/^K a m d o l \.\.\. あと だいたい ([0-9]+\.[0-9])秒$/\1/p'
}
counting_shown() { [ -n "$(seconds_left)" ]; }
one_second_left() { seconds_left | grep -qE '^1\.[0-9]$'; }

# The title stays as it is now for $held_for seconds: a running countdown would have
# changed it ten times.
steady() {
  local now
  now=$(title)
  [ -n "$now" ] && holds_for "$held_for" 'titled "$now"'
}
# The title changes from $1.
changes_from() { ! titled "$1"; }

shot() {
  [ -n "$shots" ] && mkdir -p "$shots" && import -window root "$shots/$scenario.png" 2>/dev/null
}

# The place of window $1 in the window manager's stacking order, bottom first (1-based).
stacking_place() {
  xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g' | tr ' ' '\n' |
    while read -r id; do printf '%d\n' "$id"; done | grep -nx "$1" | cut -d: -f1
}

# --- scenarios ------------------------------------------------------------------------

# The title runs from the stored caption through the time left to 0.0, then the shutdown
# request; the window stays up afterwards.
scenario_countdown() {
  start 2
  check "a time left between 1.0 and 1.9 s shown" 'eventually one_second_left'
  check "PowerOff when the time is up" 'eventually logged "PowerOff True"'
  # The request may reach the mock before the new title reaches the display.
  check "final title" 'eventually titled "K a m d o l ... あと だいたい 0.0秒"'
  check "one request, and no other after it" 'holds_for 1 "[ \$(requests) -eq 1 ]"'
  check "still open after the request" running
}

# 500 x 40 inside, fixed, centred on the 1280 x 800 screen, above an ordinary window.
scenario_window() {
  start 30
  shot
  local geometry width height left top hints ordinary other
  geometry=$(xwininfo -id "$window")
  width=$(awk '/^ +Width:/ {print $2}' <<<"$geometry")
  height=$(awk '/^ +Height:/ {print $2}' <<<"$geometry")
  left=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$geometry")
  top=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$geometry")
  expect_equal "client area" "${width}x$height" 500x40
  # The frame, not the client area, stands centred: left = (1280 - outer width) / 2 and
  # top = (800 - outer height) / 2, to the pixel.
  local extents frame_left frame_right frame_top frame_bottom
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ' ')
  IFS=, read -r frame_left frame_right frame_top frame_bottom <<<"$extents"
  check "the window manager tells the frame ($extents)" '[ -n "$frame_bottom" ]'
  expect_equal "frame's left edge" "$((left - frame_left))" \
    "$(((1280 - (500 + frame_left + frame_right)) / 2))"
  expect_equal "frame's top edge" "$((top - frame_top))" \
    "$(((800 - (40 + frame_top + frame_bottom)) / 2))"
  hints=$(xprop -id "$window" WM_NORMAL_HINTS | tr -s "\n\t" "  ")
  check "minimum size: $hints" 'grep -q "minimum size: 500 by 40" <<<"$hints"'
  check "maximum size: $hints" 'grep -q "maximum size: 500 by 40" <<<"$hints"'
  check "always on top" 'eventually on_top'
  expect_equal "taskbar name" "$(xprop -id "$window" _NET_WM_ICON_NAME)" \
    '_NET_WM_ICON_NAME(UTF8_STRING) = "K a m d o l"'

  # An ordinary window brought to the front stays below. The window manager raises a
  # window before it gives it the focus, so once it is active the order is final.
  xmessage -geometry 600x200+340+300 "an ordinary window" &
  other=$!
  eventually 'xdotool search --onlyvisible --name "^xmessage\$"'
  ordinary=$(xdotool search --onlyvisible --name '^xmessage$' | head -n 1)
  check "an ordinary window appears" '[ -n "$ordinary" ]'
  xdotool windowactivate --sync "$ordinary" 2>/dev/null
  check "the ordinary window is active" 'eventually "[ \"\$(xdotool getactivewindow)\" = \$ordinary ]"'
  check "above the ordinary window ($(stacking_place "$window") over $(stacking_place "$ordinary"))" \
    '[ "$(stacking_place "$window")" -gt "$(stacking_place "$ordinary")" ]'
  shot
  kill "$other" 2>/dev/null
}

# Minimised through the window manager all the same (openbox draws a minimise button
# whatever the hints say; xdotool sends the standard WM_CHANGE_STATE request): the window
# is back at once, above the others, with the focus on the button that had it, counting.
wm_state() { xprop -id "$window" WM_STATE | sed -n 's/^[[:space:]]*window state: //p'; }
shown_normal() {
  [ "$(wm_state)" = Normal ] && ! xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN
}
active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$window" ]; }
topmost_client() {  # the last window of the stacking order is the one on top
  [ "$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g' | tr ' ' '\n' | tail -n 1 |
    xargs printf '%d')" = "$window" ]
}
# The spy's log shows the window minimised after its first $1 lines: Iconic read, or two
# more changes of WM_STATE (there and back), since xprop reads the property only once the
# change has reached it, and by then the window may be Normal again.
minimised_since() {
  tail -n +"$(($1 + 1))" "$work/wm_state" | grep -q "window state: Iconic" ||
    [ "$(wc -l <"$work/wm_state")" -ge $(($1 + 2)) ]
}
scenario_minimise() {
  local before spy other states
  # Long enough that a slow run of the checks below still finds it counting.
  start 120
  eventually counting_shown
  keys Tab  # the focus on Stop
  # An ordinary window, active when the countdown is minimised.
  xmessage -geometry 600x200+340+300 "an ordinary window" &
  other=$!
  eventually 'xdotool search --onlyvisible --name "^xmessage\$"'
  xdotool windowactivate --sync "$(xdotool search --onlyvisible --name '^xmessage$' | head -n 1)"
  # Every change of WM_STATE, from its first value on: the minimised state is seen however
  # briefly it lasts.
  xprop -spy -id "$window" WM_STATE >"$work/wm_state" 2>/dev/null &
  spy=$!
  eventually 'grep -q "window state: Normal" "$work/wm_state"'
  states=$(wc -l <"$work/wm_state")
  xdotool windowminimize "$window"
  check "the window manager minimised it" 'eventually "minimised_since $states"'
  check "shown again within a second" 'wait_for 1 shown_normal'
  kill "$spy" 2>/dev/null
  check "above the others" 'eventually "shown_normal && topmost_client"'
  check "active again" 'eventually active'
  kill "$other" 2>/dev/null
  before=$(title)
  check "still counting" 'eventually changes_from "$before"'
  # Space presses the focused button: Stop holds the count.
  keys space
  check "the focus where it was: Space pressed Stop" 'eventually steady'
  check "no request" '[ "$(requests)" -eq 0 ]'
}

scenario_trash-then-shutdown() {
  start 0 T
  check "PowerOff" 'eventually logged "PowerOff True"'
  check "trash emptied" '[ "$(trash_count)" -eq 0 ]'
  check "trash folders kept" trash_folders_kept
  check "a link's target outside survives" '[ "$(cat "$work/outside/precious")" = kept ]'
  check "one request" '[ "$(requests)" -eq 1 ]'
}

scenario_restart-key() {
  start 30 T
  keys ctrl+r
  check "Reboot" 'eventually logged "Reboot True"'
  check "title" 'eventually titled "K a m d o l ... R e b o o t"'
  check "trash untouched" '[ "$(trash_count)" -eq "$trash_before" ]'
  check "no PowerOff" '[ "$(calls PowerOff)" -eq 0 ]'
}

scenario_shutdown-key-keeps-trash() {
  start 30 T
  keys ctrl+d
  check "PowerOff" 'eventually logged "PowerOff True"'
  check "title" 'eventually titled "K a m d o l ... S h u t d o w n"'
  check "trash untouched" '[ "$(trash_count)" -eq "$trash_before" ]'
}

scenario_close-keys() {
  local key
  for key in ctrl+c alt+c; do
    start 30
    keys "$key"
    check "$key ends the program" 'eventually exited'
    pid=
  done
  check "no request" '[ "$(requests)" -eq 0 ]'
}

# The loop held up past the last tick (the process stopped): a Ctrl+C typed meanwhile is
# handled before that overdue tick, so the program ends asking for nothing. NOTE: the one
# wait for a time here is the point: the last tick must fall due while the process cannot
# run. The window is made active first, as activating it needs the program's own answer;
# 3 s leave a loaded machine time for that before the process is stopped.
scenario_cancel-before-an-overdue-tick() {
  start 3
  eventually counting_shown
  xdotool windowactivate --sync "$window"
  kill -STOP "$pid"
  check "stopped before the countdown ran out" '[ "$(requests)" -eq 0 ]'
  sleep 3.5
  xdotool key --clearmodifiers ctrl+c
  kill -CONT "$pid"
  check "Ctrl+C ends the program" 'eventually exited'
  check "no request" '[ "$(requests)" -eq 0 ]'
}

# Keys that do nothing. Ctrl+S after them pauses: once the pause shows, the program has
# handled every key before it.
scenario_inert-keys() {
  start 30
  eventually counting_shown
  keys Escape ctrl+shift+c ctrl+shift+d alt+q ctrl+s
  check "the keys were handled (Ctrl+S after them paused)" 'eventually steady'
  check "still running" running
  check "no request" '[ "$(requests)" -eq 0 ]'
  check "still a time left in the title" counting_shown
}

scenario_pause-resume() {
  local paused
  start 30
  eventually counting_shown
  keys ctrl+s
  check "Ctrl+S holds the title" 'eventually steady'
  paused=$(title)
  keys alt+s
  check "Alt+S resumes from '$paused'" 'eventually changes_from "$paused"'
  keys s
  check "a plain s pauses too" 'eventually steady'
}

# The Version message: a window of the program's titled as the application, not its own.
message_box() {
  xdotool search --onlyvisible --name '^K a m d o l$' | grep -vx "$window" | head -n 1 | grep .
}

# The message holds the countdown and lets the message above the window; OK resumes.
scenario_version() {
  local box held
  start 30
  eventually counting_shown
  keys ctrl+v
  eventually message_box
  box=$(message_box)
  check "a message box" '[ -n "$box" ]'
  check "held while the message is up" 'eventually steady'
  held=$(title)
  check "not kept on top meanwhile" 'eventually not_on_top'
  shot
  xdotool windowactivate --sync "$box" key Return
  check "resumed after OK" 'eventually changes_from "$held"'
  check "on top again" 'eventually on_top'
  check "no request" '[ "$(requests)" -eq 0 ]'
}

# The Version message stands at the centre of the screen by its frame, once its text is
# wrapped. CMake runs this on the default screen and on a smaller one (KAMDOL_SCREEN).
frame_of() {  # WINDOW: "left top width height" of its frame, once the window manager tells it
  local geometry extents fl fr ft fb
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.* = //p' | tr -d ' ')
  IFS=, read -r fl fr ft fb <<<"$extents"
  [ -n "$fb" ] || return 1
  geometry=$(xwininfo -id "$1")
  awk -v fl="$fl" -v fr="$fr" -v ft="$ft" -v fb="$fb" '
    /Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 }
    /^ +Width:/ { w = $2 } /^ +Height:/ { h = $2 }
    END { print x - fl, y - ft, w + fl + fr, h + ft + fb }' <<<"$geometry"
}
scenario_version-centred() {
  local box screen frame left top width height
  start 30
  keys ctrl+v
  eventually message_box
  box=$(message_box)
  check "a message box" '[ -n "$box" ]'
  [ -n "$box" ] || return
  eventually "frame_of $box"
  frame=$(frame_of "$box")
  read -r left top width height <<<"$frame"
  screen=$(xwininfo -root | awk '/^ +Width:/ { w = $2 } /^ +Height:/ { h = $2 } END { print w "x" h }')
  KAMDOL_CHECK_LABEL="$scenario: screen $screen, frame $width x $height at $left,$top"
  # Twice the centres, to stay in whole pixels: within a pixel is within 2 here.
  check "the frame's centre is the screen's, across" \
    'within 2 "$((2 * left + width))" "${screen%x*}"'
  check "the frame's centre is the screen's, down" \
    'within 2 "$((2 * top + height))" "${screen#*x}"'
  shot
  xdotool windowactivate --sync "$box" key Return
}
within() { [ "$(($2 - $3))" -le "$1" ] && [ "$(($3 - $2))" -le "$1" ]; }

# --- scaled screens and workspaces ------------------------------------------------------

screen_size() { xwininfo -root | awk '/^ +Width:/ { w = $2 } /^ +Height:/ { h = $2 } END { print w "x" h }'; }
# A stored size at the resolution the row expects (KAMDOL_EXPECT_DPI): the font's height
# scaled by dpi / 96, then the size by that height / 12, each rounded to the nearest pixel.
scaled_text() { echo $(((12 * KAMDOL_EXPECT_DPI + 48) / 96)); }
scaled() { echo $((($1 * $(scaled_text) + 6) / 12)); }
# The frame of window $1 stands centred on the screen, within a pixel (in twice the centres,
# to stay in whole pixels: within a pixel is within 2 there).
frame_centred() {
  local frame left top width height screen
  frame=$(frame_of "$1") || return 1
  read -r left top width height <<<"$frame"
  screen=$(screen_size)
  within 2 "$((2 * left + width))" "${screen%x*}" && within 2 "$((2 * top + height))" "${screen#*x}"
}
# The bounding box "WIDTH HEIGHT LEFT TOP" of the dark pixels (a caption's ink) in the
# picture $1 cropped to WIDTHxHEIGHT+LEFT+TOP ($2); "0 0 0 0" when there are none.
ink_box() {
  local ink
  ink=$(convert "$1" -crop "$2" +repage -colorspace Gray -threshold 35% -negate \
    -format '%[fx:mean>0] %@' info: 2>/dev/null) || return 1
  case $ink in
    "1 "*) sed -E 's/^1 ([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)$/\1 \2 \3 \4/' <<<"$ink" ;;
    *) echo "0 0 0 0" ;;
  esac
}
# The width of the caption $1's ink drawn whole, unclipped, in the window's font at the
# row's text height.
caption_ink_width() {
  convert -font "$(fc-match -f '%{file}' IPAPGothic)" -pointsize "$(scaled_text)" \
    label:"$1" -colorspace Gray -threshold 35% -negate -format '%@' info: 2>/dev/null |
    sed -E 's/^([0-9]+)x.*/\1/'
}

# On a screen of another resolution (the row's environment: Xvfb's -dpi, Xft.dpi in the X
# resources as KAMDOL_XFT_DPI, QT_SCALE_FACTOR), the window follows the layout's scaling
# rule in the screen's pixels, at KAMDOL_EXPECT_DPI (96 by default): the client area, the buttons and their
# captions (seen in a picture of the window), the frame centred on the screen.
scenario_scaled() {
  local geometry width height shot row name left caption box inset ink_w ink_h ink_x ink_y
  local text whole
  need convert fc-match xrdb
  KAMDOL_EXPECT_DPI=${KAMDOL_EXPECT_DPI:-96}
  [ -n "$(fc-list IPAPGothic)" ] || skip "fonts-ipafont-gothic is not installed"
  [ -n "${KAMDOL_XFT_DPI:-}" ] && echo "Xft.dpi: $KAMDOL_XFT_DPI" | xrdb -merge
  KAMDOL_CHECK_LABEL="$scenario at $KAMDOL_EXPECT_DPI dpi (Xft.dpi ${KAMDOL_XFT_DPI:-unset}, QT_SCALE_FACTOR ${QT_SCALE_FACTOR:-unset}, $(xdpyinfo | awk '/resolution:/ { print $2 }') X screen)"
  # Long enough that a slow run of the checks below ends before the countdown does.
  start 120
  eventually counting_shown
  geometry=$(xwininfo -id "$window")
  width=$(awk '/^ +Width:/ {print $2}' <<<"$geometry")
  height=$(awk '/^ +Height:/ {print $2}' <<<"$geometry")
  check "client area ${width}x$height is $(scaled 500)x$(scaled 40), within a pixel" \
    'within 1 "$width" "$(scaled 500)" && within 1 "$height" "$(scaled 40)"'
  check "the frame centred within a pixel ($(frame_of "$window") on $(screen_size))" \
    'eventually "frame_centred $window"'
  text=$(scaled_text)
  shot=$work/window.png
  import -window "$window" "$shot"
  [ -n "$shots" ] && mkdir -p "$shots" && cp "$shot" "$shots/$scenario-$KAMDOL_EXPECT_DPI.png"
  # Each button's inside (its place by the rule, less its 1-pixel border, which is too light
  # to count as ink): the caption's ink is there, as high as the scaled font draws it,
  # centred, clear of the edges, and as wide as the caption drawn whole (a clipped caption
  # loses its ends). At 96 dpi "TrashClear" leaves the button only 2 pixels on either side.
  for row in btnCancel:16:Cancel btnStop:96:Stop btnTrash:176:TrashClear \
    btnShutdown:256:Shutdown btnReboot:336:Reboot btnVersion:416:Version; do
    IFS=: read -r name left caption <<<"$row"
    inset=1
    box="$(($(scaled 70) - 2 * inset))x$(($(scaled 25) - 2 * inset))+$(($(scaled "$left") + inset))+$(($(scaled 8) + inset))"
    read -r ink_w ink_h ink_x ink_y <<<"$(ink_box "$shot" "$box")"
    whole=$(caption_ink_width "$caption")
    KAMDOL_CHECK_LABEL="$scenario: $name at $box, ink ${ink_w}x$ink_h+$ink_x+$ink_y, whole $whole" \
      check "caption in its button, whole, at the scaled size" \
      '[ "$ink_w" -gt 0 ] &&
       [ "$ink_x" -ge 1 ] && [ "$((ink_x + ink_w))" -le "$(($(scaled 70) - 2 * inset - 1))" ] &&
       [ "$ink_y" -ge 1 ] && [ "$((ink_y + ink_h))" -le "$(($(scaled 25) - 2 * inset - 1))" ] &&
       [ "$((10 * ink_h))" -ge "$((6 * text))" ] &&
       within 8 "$((2 * ink_x + ink_w))" "$(($(scaled 70) - 2 * inset))" &&
       [ -n "$whole" ] && [ "$ink_w" -ge "$((whole - 3))" ]'
  done
  check "no request" '[ "$(requests)" -eq 0 ]'
}

net_state() { xprop -id "$window" _NET_WM_STATE; }
has_state() { net_state | grep -q "_NET_WM_STATE_$1\\b"; }
viewable() { xwininfo -id "$window" | grep -q 'Map State: IsViewable'; }
# Back as it was shown: none of the window manager's states, above, the size and the
# centred place of the stored layout.
in_place() {
  local geometry
  ! has_state SHADED && ! has_state BELOW && ! has_state FULLSCREEN &&
    ! has_state MAXIMIZED_VERT && ! has_state MAXIMIZED_HORZ && has_state ABOVE && viewable &&
    geometry=$(xwininfo -id "$window") &&
    grep -q 'Width: 500$' <<<"$geometry" && grep -q 'Height: 40$' <<<"$geometry" &&
    frame_centred "$window"
}

# On every workspace, as a panel is, and never out of its place: shaded, below, fullscreen
# or maximised through the window manager's standard requests (what its window menu sends),
# it is back at once, counting, with the focus where it was.
scenario_workspaces() {
  local before request spy changes
  need wmctrl
  xdotool set_num_desktops 4
  eventually '[ "$(xdotool get_num_desktops)" = 4 ]'
  start 120
  eventually counting_shown
  check "on every workspace" \
    'eventually "xprop -id \$window _NET_WM_DESKTOP | grep -qx \"_NET_WM_DESKTOP(CARDINAL) = 4294967295\""'
  # openbox has no sticky state (its windows on every workspace are that); xfwm4 has one.
  if xprop -root _NET_SUPPORTED | grep -q _NET_WM_STATE_STICKY; then
    check "sticky" 'eventually "has_state STICKY"'
  fi
  xdotool set_desktop 1
  check "workspace 2 shown" 'eventually "[ \"\$(xdotool get_desktop)\" = 1 ]"'
  check "mapped on workspace 2" 'eventually viewable'
  check "above there" 'eventually "has_state ABOVE && topmost_client"'
  keys Tab  # the focus on Stop
  # Every change of _NET_WM_STATE: the window manager's is seen however briefly it lasts.
  xprop -spy -id "$window" _NET_WM_STATE >"$work/net_state" 2>/dev/null &
  spy=$!
  eventually '[ -s "$work/net_state" ]'
  for request in shaded below fullscreen maximized_vert,maximized_horz; do
    KAMDOL_CHECK_LABEL="$scenario: $request"
    changes=$(wc -l <"$work/net_state")
    wmctrl -i -r "$window" -b "add,$request"
    # Seen set, or changed there and back (xprop reads the property only once told of the
    # change, and by then it may be undone). openbox does not maximise a window of a fixed
    # size: there the window only has to be where it was.
    [ "${request%%,*}" = maximized_vert ] ||
      check "the window manager took the request" \
      'eventually "tail -n +\$((changes + 1)) \"\$work/net_state\" | grep -qi \"_NET_WM_STATE_\${request%%,*}\" ||
        [ \$(wc -l <\"\$work/net_state\") -ge \$((changes + 2)) ]"'
    check "back in its place, above, at its size, centred" 'eventually in_place'
    before=$(title)
    check "still counting" 'eventually changes_from "$before"'
  done
  kill "$spy" 2>/dev/null
  wait "$spy" 2>/dev/null
  KAMDOL_CHECK_LABEL=$scenario
  check "still on every workspace" \
    'xprop -id "$window" _NET_WM_DESKTOP | grep -qx "_NET_WM_DESKTOP(CARDINAL) = 4294967295"'
  # Space presses the focused button: Stop holds the count.
  keys space
  check "the focus where it was: Space pressed Stop" 'eventually steady'
  check "no request" '[ "$(requests)" -eq 0 ]'
}

# What a screen reader meets, through the session's accessibility bus (at-spi2-core's, which
# the private session bus starts when asked, as a desktop does once a screen reader is
# turned on): the window as a frame titled as it is, its buttons in the tab order with
# their names and access keys, then the bar with its value and range.
a11y_tree() { "$(dirname "${BASH_SOURCE[0]}")/accessibility_probe.py" "$pid" >"$work/a11y"; }
scenario_accessibility() {
  local tenths launcher
  /usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "python3-pyatspi is not installed"
  [ -f /usr/share/dbus-1/services/org.a11y.Bus.service ] || skip "at-spi2-core is not installed"
  # The launcher, which the private session bus starts, puts the accessibility bus's socket
  # in the runtime folder: this scenario's own. Both outlive the session bus, so they go at
  # exit (the $work/*.pid files).
  mkdir -m 700 "$work/runtime"
  gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.UpdateActivationEnvironment \
    "{'XDG_RUNTIME_DIR': '$work/runtime'}" >/dev/null
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.freedesktop.DBus.Properties.Set org.a11y.Status IsEnabled '<true>' >/dev/null ||
    skip "the accessibility bus does not start here"
  launcher=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
    --method org.freedesktop.DBus.GetConnectionUnixProcessID org.a11y.Bus |
    sed -n 's/^(uint32 \([0-9]*\),)$/\1/p')
  echo "$launcher" >"$work/a11y-bus-launcher.pid"
  # The bus itself, started now by asking for its address, outlives a killed launcher.
  gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null
  ps -o pid= --ppid "$launcher" | tr -d ' ' | head -n 1 >"$work/a11y-bus.pid"
  export XDG_RUNTIME_DIR=$work/runtime
  start 30
  eventually counting_shown
  keys ctrl+s
  eventually steady
  check "the window is on the accessibility bus" 'eventually a11y_tree'
  cat "$work/a11y"
  expect_equal "the window: a frame with its title" "$(head -n 1 "$work/a11y")" "frame|$(title)"
  # Paused, so Stop shows its other caption, "Go(&s)".
  expect_equal "the controls in the tab order, names without the ampersand, access keys" \
    "$(sed -n '2,7p' "$work/a11y")" "\
  push button|Cancel|Alt+C|
  push button|Go(s)|Alt+s|
  push button|TrashClear|Alt+T|
  push button|Shutdown|Alt+d|
  push button|Reboot|Alt+R|
  push button|Version|Alt+V|"
  # The bar counts tenths of a second: the paused title's time, out of 30 s.
  tenths=$(seconds_left | tr -d .)
  expect_equal "then the bar, with the time left and its range" "$(sed -n '8,$p' "$work/a11y")" \
    "  progress bar|||$((10#$tenths)) 0 300"
  check "no request" '[ "$(requests)" -eq 0 ]'
}

scenario_letter-shuts-down() {
  start 30
  keys Tab Tab d
  check "PowerOff" 'eventually logged "PowerOff True"'
}

# Only the first two arguments count, whatever they look like: Qt takes none of them for
# itself. Each row: the arguments, the seconds counted. The first time shown is at most a
# few seconds below the count, and below it.
counts_from() {  # counts_from SECONDS: the time shown lies in [SECONDS - 3, SECONDS)
  local shown
  shown=$(seconds_left)
  [ -n "$shown" ] && awk -v s="$shown" -v n="$1" 'BEGIN { exit !(s < n && s >= n - 3) }'
}
scenario_launch-options() {
  local row args seconds
  for row in "-platform offscreen:10" "-style fusion 5:10" "-display :0 9:10" \
    "-reverse 20:20" "12 34 T:12"; do
    args=${row%:*}
    seconds=${row##*:}
    # shellcheck disable=SC2086
    start $args
    KAMDOL_CHECK_LABEL="$scenario: $args" check "counts $seconds s" \
      "eventually counting_shown && counts_from $seconds"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=
  done
  # The third argument is not the switch, and -session is no option of Qt's here: 5 s,
  # then the shutdown without emptying the trash.
  start -session 5 T
  check "-session 5 T counts 5 s" 'eventually counting_shown && counts_from 5'
  check "PowerOff when the time is up" 'eventually logged "PowerOff True"'
  check "trash untouched" '[ "$(trash_count)" -eq "$trash_before" ]'
}

# Without a display the program says so in one line and ends, asking for nothing.
scenario_no-display() {
  local row unset display expected status
  for row in "unset||DISPLAY and WAYLAND_DISPLAY are not set" \
    "unreachable|:99|cannot open display :99"; do
    IFS='|' read -r unset display expected <<<"$row"
    if [ -n "$display" ] && [ -e "/tmp/.X11-unix/X${display#:}" ]; then
      fail "display $display exists here; pick another for this check"
      continue
    fi
    KAMDOL_CHECK_LABEL="$scenario: $unset"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ${display:+DISPLAY=$display} \
      timeout 30 "$kamdol" 0 >"$work/out" 2>"$work/err"
    status=$?
    expect_equal "exit status" "$status" 1
    expect_equal "what it says" "$(cat "$work/err")" "kamdol: no graphical display ($expected)"
  done
  KAMDOL_CHECK_LABEL=$scenario
  check "no request" '[ "$(requests)" -eq 0 ]'
}

# --------------------------------------------------------------------------------------
run_scenario "$scenario"
