# A Wayland compositor for the end-to-end tests, with no X server beside it: weston's
# headless backend, or sway's (wlroots, which offers the wlr protocols). Each runs in a runtime
# folder of its own, so nothing reaches the session the tests run in. Sourced after lib.sh:
#   wayland_start weston|sway   starts one and exports WAYLAND_DISPLAY (its socket, as an
#                               absolute path) and, for sway, SWAYSOCK; unsets DISPLAY and
#                               QT_QPA_PLATFORM, so a program finds no X server and no platform
#                               named for it; exits 77 (skipped) when the compositor is missing
#   wayland_stop                ends it (call it from the EXIT trap)
# XDG_RUNTIME_DIR is pointed at a folder of the test's own, mode 0700, as Qt wants it, and
# back where it was by wayland_stop.

_wayland_pid=
_wayland_dir=
_wayland_runtime=

wayland_start() {
  local compositor=$1 log socket
  _wayland_dir=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-wayland.XXXXXX") || return
  mkdir -m 700 "$_wayland_dir/compositor" "$_wayland_dir/program"
  log=$_wayland_dir/$compositor.log
  case $compositor in
    weston)
      need weston
      socket=$_wayland_dir/compositor/wayland-kamdol
      XDG_RUNTIME_DIR=$_wayland_dir/compositor weston --backend=headless-backend.so \
        --socket=wayland-kamdol --no-config --idle-time=0 >"$log" 2>&1 &
      _wayland_pid=$!
      ;;
    sway)
      need sway swaymsg
      socket=$_wayland_dir/compositor/wayland-1
      printf 'xwayland disable\noutput HEADLESS-1 resolution 1280x800\n' \
        >"$_wayland_dir/sway.config"
      # NOTE: sway refuses to start as root (it could not drop the privilege for good), so
      # there it runs as nobody, in a folder that nobody owns.
      local as=()
      if [ "$(id -u)" -eq 0 ]; then
        need setpriv
        id nobody >/dev/null 2>&1 || skip "sway would run as root, and there is no user nobody"
        chown nobody "$_wayland_dir/compositor"
        chmod 755 "$_wayland_dir"
        chmod 644 "$_wayland_dir/sway.config"
        as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
      fi
      # Headless, no input devices of the machine's, drawn in memory.
      WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        XDG_RUNTIME_DIR=$_wayland_dir/compositor HOME=$_wayland_dir/compositor \
        "${as[@]}" sway -c "$_wayland_dir/sway.config" >"$log" 2>&1 &
      _wayland_pid=$!
      ;;
    *)
      echo "wayland_start: no compositor $compositor" >&2
      return 2
      ;;
  esac
  # The deadline only bounds a hang; the wait ends once the socket answers or the
  # compositor has exited.
  wait_for 60 "_wayland_ready $compositor $socket || ! kill -0 $_wayland_pid"
  if ! kill -0 "$_wayland_pid" 2>/dev/null || ! _wayland_ready "$compositor" "$socket"; then
    echo "wayland: $compositor did not start: $(cat "$log")" >&2
    return 1
  fi
  [ "$compositor" = sway ] && export SWAYSOCK=$(_wayland_sway_socket)
  export WAYLAND_DISPLAY=$socket
  _wayland_runtime=${XDG_RUNTIME_DIR-unset}
  export XDG_RUNTIME_DIR=$_wayland_dir/program
  unset DISPLAY QT_QPA_PLATFORM
}

_wayland_sway_socket() { ls "$_wayland_dir"/compositor/sway-ipc.*.sock 2>/dev/null | head -n 1; }

_wayland_ready() {  # COMPOSITOR SOCKET
  [ -S "$2" ] || return 1
  [ "$1" != sway ] || SWAYSOCK=$(_wayland_sway_socket) swaymsg -t get_version >/dev/null 2>&1
}

wayland_stop() {
  if [ -n "$_wayland_pid" ]; then
    kill "$_wayland_pid" 2>/dev/null
    wait "$_wayland_pid" 2>/dev/null
  fi
  _wayland_pid=
  unset WAYLAND_DISPLAY SWAYSOCK
  case $_wayland_runtime in
    '') ;;
    unset) unset XDG_RUNTIME_DIR ;;
    *) export XDG_RUNTIME_DIR=$_wayland_runtime ;;
  esac
  _wayland_runtime=
  case $_wayland_dir in
    "${TMPDIR:-/tmp}"/kamdol-wayland.*) rm -rf "$_wayland_dir" ;;
  esac
  _wayland_dir=
}
