# The real program in the Linux end-to-end scripts, sourced after lib.sh by a script run
# under mock_logind.sh and display.sh, with $kamdol set to the program:
#   program_setup NAME    checks the harnesses, makes the work folder $work (gone at exit,
#                         the program ended first) and points XDG_DATA_HOME into it
#   start ARGS...         starts the program and waits for its window: $pid, $window.
#                         Where root can make a private mount namespace, every trash folder
#                         of the machine's own volumes is covered by an empty directory in
#                         it, so an emptying reaches nothing but the fixture; elsewhere a
#                         run with T skips. $namespace_setup, when set, is shell code run in
#                         that namespace just before the program starts (a mount of the
#                         test's own); a process it starts and whose id it writes to a file
#                         $work/*.pid is killed when the script ends. With $unshielded
#                         set, a run without T starts directly, so that the time to its
#                         window is the program's own (setting up the namespace takes
#                         seconds on a loaded machine).
#   stderr_reader_gone    makes the program's standard error, from the next start on, a pipe
#                         whose reader has gone: each write to it fails (EPIPE, SIGPIPE)
#   running, exited, title, titled TEXT, keys KEY..., calls REGEX, logged REGEX [N],
#   requests              what the scripts ask of the program and of the mock logind
#   trash_folders_kept    $trash/files and $trash/info are still there
#   run_scenario NAME     runs the function scenario_NAME, shows the program's standard
#                         error when a check failed, and exits with the checks' verdict

program_setup() {
  [ -n "${DBUS_SYSTEM_BUS_ADDRESS:-}" ] && [ -n "${KAMDOL_MOCK_LOGIND_LOG:-}" ] ||
    { echo "$1: run under mock_logind.sh" >&2; exit 2; }
  [ -n "${DISPLAY:-}" ] || { echo "$1: run under display.sh" >&2; exit 2; }
  need xdotool
  work=$(mktemp -d "${TMPDIR:-/tmp}/kamdol-$1.XXXXXX") || exit 2
  pid=
  trap _program_cleanup EXIT
  export XDG_DATA_HOME=$work/data
  mkdir -p "$XDG_DATA_HOME"
}

_program_cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  local file
  for file in "$work"/*.pid; do
    [ -f "$file" ] && kill -KILL "$(cat "$file")" 2>/dev/null
  done
  rm -rf "$work"
}

shielded() {
  [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null
}

# A pipe with nobody left to read it, as standard error is after `ssh` lost its connection
# or behind `| head -c0`: opened through a fifo held open for reading only until the writing
# end exists, so that no reader is left when the program starts, whatever the timing.
stderr_fd=
stderr_reader_gone() {
  local fifo=$work/reader-gone reader
  mkfifo "$fifo" || exit 2
  exec {reader}<>"$fifo"
  exec {stderr_fd}>"$fifo"
  exec {reader}<&-
  rm -f "$fifo"
}

# The program's window once it is mapped (the window manager has framed and placed it).
mapped_window() { xdotool search --onlyvisible --name '^K a m d o l' 2>/dev/null | head -n 1; }

start() {
  local err
  if [ -n "$stderr_fd" ]; then
    exec {err}>&"$stderr_fd"
  else
    exec {err}>"$work/err"
  fi
  if [ -z "${unshielded:-}" ] && shielded; then
    mkdir -p "$work/empty"
    unshare -m --propagation private bash -c '
      empty=$1 setup=$2; shift 2
      while read -r _ _ _ _ mountpoint _; do
        mountpoint=$(printf "%b" "${mountpoint//\\/\\0}")
        for dir in "$mountpoint/.Trash" "$mountpoint/.Trash-$(id -u)"; do
          [ -d "$dir" ] && [ ! -L "$dir" ] && mount --bind "$empty" "$dir"
        done
      done </proc/self/mountinfo
      eval "$setup"
      exec "$@"' shield "$work/empty" "${namespace_setup:-}" "$kamdol" "$@" >"$work/out" 2>&"$err" &
  else
    case " $* " in
      *" T "* | *" t "*) skip "needs root to shield the machine's trash from a run with T" ;;
    esac
    "$kamdol" "$@" >"$work/out" 2>&"$err" &
  fi
  pid=$!  # unshare and bash exec, so this is the program's own process
  exec {err}>&-
  window=
  eventually '[ -n "$(mapped_window)" ] || ! running'
  window=$(mapped_window)
  if [ -z "$window" ]; then
    if running; then
      fail "no window appeared within ${KAMDOL_CHECK_DEADLINE} s"
    else
      wait "$pid"
      fail "no window appeared: the program ended first, with status $?"
      pid=
    fi
    [ -f "$work/err" ] && cat "$work/err" >&2
    exit 1
  fi
}

running() { kill -0 "$pid" 2>/dev/null; }
exited() { ! running; }
title() { xdotool getwindowname "$window" 2>/dev/null; }
titled() { [ "$(title)" = "$1" ]; }
keys() { xdotool windowactivate --sync "$window" key --clearmodifiers "$@"; }
calls() { grep -cE "$1" "$KAMDOL_MOCK_LOGIND_LOG" 2>/dev/null || true; }
logged() { [ "$(calls "$1")" -ge "${2:-1}" ]; }
requests() { calls 'PowerOff|Reboot'; }
trash_folders_kept() { [ -d "$trash/files" ] && [ -d "$trash/info" ]; }

run_scenario() {
  if ! declare -F "scenario_$1" >/dev/null; then
    echo "$(basename "$0"): no scenario '$1'" >&2
    exit 2
  fi
  "scenario_$1"
  if [ "$check_failures" -gt 0 ] && [ -s "$work/err" ]; then
    echo "--- program's standard error:" >&2
    cat "$work/err" >&2
  fi
  check_exit
}
