#!/usr/bin/env bash
# session_e2e.sh SCENARIO KAMDOL CLIENT DESKTOP
#
# The real program under a real session manager (DESKTOP: xfce for Debian's xfce4-session,
# mate for mate-session), headless on a display of its own, on the private session bus of
# mock_logind.sh, whose mock logind stands where the machine's would: run it as
#   mock_logind.sh tests/e2e/display.sh session_e2e.sh SCENARIO KAMDOL CLIENT DESKTOP
# The session is minimal: no program of the desktop, only Kamdol and CLIENT (session_client),
# a program of the tests' own that the session manager asks before the session ends, and that
# refuses while $refuse exists. Each scenario is a function scenario_NAME below.
set -uo pipefail

scenario=$1
kamdol=$2
client=$3
desktop=$4

# shellcheck source=../lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
KAMDOL_CHECK_LABEL=${desktop}_$scenario

# shellcheck source=program.sh
source "$(dirname "${BASH_SOURCE[0]}")/program.sh"
program_setup session
need gdbus

session_pids=()
# The session's programs first, so that the session manager has nobody left to ask; one that
# takes its time to end is not waited for.
_session_cleanup() {
  local p
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  pid=
  [ -n "${client_pid:-}" ] && kill "$client_pid" 2>/dev/null
  # The session manager started the first program, so it is no child of ours: ended by the
  # pid it wrote, or it would outlive the test.
  [ -s "$work/first-client.pid" ] && kill "$(cat "$work/first-client.pid")" 2>/dev/null
  for p in "${session_pids[@]}"; do
    kill "$p" 2>/dev/null
  done
  for p in "${session_pids[@]}"; do
    wait_for 5 "! kill -0 $p" || kill -KILL "$p" 2>/dev/null
    wait "$p" 2>/dev/null
  done
  _program_cleanup
}
trap _session_cleanup EXIT

# The session's own folders: nothing of the machine's configuration or autostart is read.
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_CONFIG_DIRS=$work/xdg
export XDG_CACHE_HOME=$work/cache XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_CONFIG_DIRS" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset SESSION_MANAGER

# The session's first program writes the session's address where the tests read it.
cat >"$work/first-client" <<CLIENT
#!/bin/sh
echo \$\$ >"$work/first-client.pid"
printf '%s\n' "\$SESSION_MANAGER" >"$work/sm.part" && mv "$work/sm.part" "$work/sm"
exec sleep 1000000
CLIENT
chmod +x "$work/first-client"

# Xfce's failsafe session, which is what xfce4-session starts without a saved one, made of
# the first program alone.
start_xfce() {
  need xfce4-session
  local xfconfd=/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd
  [ -x "$xfconfd" ] || skip "xfconfd is not installed"
  mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
  cat >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-session.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-session" version="1.0">
  <property name="general" type="empty">
    <property name="FailsafeSessionName" type="string" value="Failsafe"/>
    <property name="SaveOnExit" type="bool" value="false"/>
    <property name="AutoSave" type="bool" value="false"/>
    <property name="PromptOnLogout" type="bool" value="false"/>
  </property>
  <property name="sessions" type="empty">
    <property name="Failsafe" type="empty">
      <property name="IsFailsafe" type="bool" value="true"/>
      <property name="Count" type="int" value="1"/>
      <property name="Client0_Command" type="array">
        <value type="string" value="$work/first-client"/>
      </property>
      <property name="Client0_Priority" type="int" value="50"/>
      <property name="Client0_PerScreen" type="bool" value="false"/>
    </property>
  </property>
  <property name="compat" type="empty">
    <property name="LaunchGNOME" type="bool" value="false"/>
    <property name="LaunchKDE" type="bool" value="false"/>
  </property>
</channel>
XML
  "$xfconfd" >"$work/xfconfd.log" 2>&1 &
  session_pids+=($!)
  xfce4-session >"$work/session.log" 2>&1 &
  session=$!
  desktop_name=Xfce
  end_session() {
    gdbus call --session --dest org.xfce.SessionManager --object-path /org/xfce/SessionManager \
      --method org.xfce.Session.Manager.Logout false true >/dev/null
  }
}

# MATE's session with its settings in a key file of its own, no required component, and the
# first program started from the session's autostart folder.
start_mate() {
  need mate-session
  export GSETTINGS_BACKEND=keyfile
  mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings" "$XDG_CONFIG_HOME/autostart"
  cat >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile" <<KEYS
[org/mate/session]
required-components-list=@as []
default-session=@as []
auto-save-session=false
logout-prompt=false
KEYS
  printf '[Desktop Entry]\nType=Application\nName=first\nExec=%s\n' "$work/first-client" \
    >"$XDG_CONFIG_HOME/autostart/first.desktop"
  mate-session >"$work/session.log" 2>&1 &
  session=$!
  desktop_name=MATE
  end_session() {
    # 1: no confirmation.
    gdbus call --session --dest org.gnome.SessionManager --object-path /org/gnome/SessionManager \
      --method org.gnome.SessionManager.Logout 1 >/dev/null
  }
}

case $desktop in
  xfce) start_xfce ;;
  mate) start_mate ;;
  *) echo "session_e2e.sh: no desktop '$desktop'" >&2; exit 2 ;;
esac
session_pids+=("$session")
if ! wait_for 60 "[ -s '$work/sm' ] || ! kill -0 $session"; then
  skip "$desktop's session manager did not start here: $(tail -3 "$work/session.log" | tr '\n' ' ')"
fi
[ -s "$work/sm" ] ||
  skip "$desktop's session manager ended at start: $(tail -3 "$work/session.log" | tr '\n' ' ')"
SESSION_MANAGER=$(cat "$work/sm")
export SESSION_MANAGER

client_log=$work/client.log
refuse=$work/refuse
client_pid=
start_client() {
  "$client" "$client_log" "$refuse" >"$work/client.out" 2>&1 &
  client_pid=$!
  eventually '[ "$(asked started)" -ge 1 ]'
}
asked() { grep -cx "${1:-asked}" "$client_log" 2>/dev/null || true; }
client_ended() { ! kill -0 "$client_pid" 2>/dev/null; }
session_over() { ! kill -0 "$session" 2>/dev/null; }
said() { grep -qF "$1" "$work/err"; }
# The session that Xfce saved at its end starts PROGRAM again.
saved_with() { grep -qF "_Program=$1" "$XDG_CACHE_HOME"/sessions/xfce4-session-*; }

trash=$XDG_DATA_HOME/Trash
mkdir -p "$trash/files" "$trash/info"
echo a >"$trash/files/a.txt"
printf '[Trash Info]\nPath=/tmp/a.txt\nDeletionDate=2026-12-01T10:00:00\n' >"$trash/info/a.txt.trashinfo"
trash_full() { [ -f "$trash/files/a.txt" ] && [ -f "$trash/info/a.txt.trashinfo" ]; }

# --- scenarios ------------------------------------------------------------------------

scenario_expiry() {
  start_client
  start 1
  check "the other program is asked first" 'eventually "[ \$(asked) -ge 1 ]"'
  check "the session manager powers off" 'eventually logged "PowerOff True"'
  check "the other program was ended with the session" 'eventually client_ended'
  check "Kamdol was ended with the session" 'eventually exited'
  check "only the session manager asked logind" '[ "$(requests)" -eq 1 ]'
  check "nothing on standard error" '[ ! -s "$work/err" ]'
}

scenario_refused() {
  : >"$refuse"
  start_client
  start 1
  check "the other program is asked" 'eventually "[ \$(asked refused) -ge 1 ]"'
  check "one refused line" 'eventually said "kamdol: shutdown refused: $desktop_name cancelled the end of the session"'
  check "no power-off" 'holds_for 2 "[ \$(requests) -eq 0 ]"'
  check "Kamdol still open" running
  check "at 0.0" 'titled "K a m d o l ... あと だいたい 0.0秒"'
  keys ctrl+s
  check "Go asks again" 'eventually "[ \$(asked refused) -ge 2 ]"'
  check "a second refused line" 'eventually "[ \$(grep -c refused \"\$work/err\") -eq 2 ]"'
  check "still no power-off" '[ "$(requests)" -eq 0 ]'
}

# Shutdown pressed again, and Reboot, while the session manager already ends the session:
# nothing more is sent, so it neither refuses a second request nor is asked to restart.
scenario_presses() {
  start_client
  start 30
  keys ctrl+d ctrl+d ctrl+r ctrl+d
  check "the session manager powers off" 'eventually logged "PowerOff True"'
  check "Kamdol was ended with the session" 'eventually exited'
  check "one request reached logind" '[ "$(requests)" -eq 1 ]'
  check "no restart" '[ "$(calls Reboot)" -eq 0 ]'
  check "nothing on standard error" '[ ! -s "$work/err" ]'
}

scenario_reboot-now() {
  start_client
  start 30
  keys ctrl+r
  check "the other program is asked first" 'eventually "[ \$(asked) -ge 1 ]"'
  check "the session manager restarts" 'eventually logged "Reboot True"'
  check "no power-off" '[ "$(calls PowerOff)" -eq 0 ]'
  check "Kamdol was ended with the session" 'eventually exited'
}

scenario_session-ends() {
  start_client
  start 30 T
  end_session
  check "Kamdol ends with the session" 'eventually exited'
  check "the session is over" 'eventually session_over'
  check "no request" '[ "$(requests)" -eq 0 ]'
  check "trash untouched" trash_full
  check "nothing on standard error" '[ ! -s "$work/err" ]'
  # Saved with the session, Kamdol would be started again at the next login, and count down.
  if [ "$desktop" = xfce ]; then
    check "the session was saved with the other program in it" 'saved_with "$client"'
    check "but not Kamdol" '! saved_with "$kamdol"'
  fi
}

# --- standard error whose reader has gone --------------------------------------------
# At the session's end the program writes to sockets whose other end is going (the session
# manager's ICE connection, the X server's): none of it, nor a line to standard error, may
# end it by SIGPIPE (status 141) instead of the session's own way.
scenario_stderr-gone-session-ends() {
  stderr_reader_gone
  start_client
  start 30
  end_session
  check "Kamdol ends with the session" 'eventually exited'
  local status
  wait "$pid"
  status=$?
  pid=
  expect_equal "its exit status" "$status" 0
  check "no request" '[ "$(requests)" -eq 0 ]'
}

run_scenario "$scenario"
