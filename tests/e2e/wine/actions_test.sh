#!/usr/bin/env bash
# The Windows system actions for real under Wine, in one throwaway prefix: the shutdown and
# restart requests as wineboot receives them, and the emptying of the trash of the
# temporary HOME, which Wine's shell keeps in the freedesktop.org trash.
# usage: actions_test.sh WINE_HARNESS RECORDER_EXE ACTIONS_PROBE_EXE
set -uo pipefail

harness=$1
recorder=$2
probe=$3
# shellcheck source-path=SCRIPTDIR source=wine_harness.sh
source "$harness"

# The owned case needs a real window, hence a display.
wine_harness_start --display "$recorder" || exit 1
trash=$XDG_DATA_HOME/Trash

# NOTE: no fixture holds a symbolic link. Wine 8 erases a trashed item with DeleteFileW,
# which follows a link and deletes its target outside the trash, leaving the link.

# Puts a file in the trash as a file manager would: the file under files/ and its
# .trashinfo under info/.
trash_file() {
  mkdir -p "$trash/files" "$trash/info"
  printf 'trashed %s\n' "$1" >"$trash/files/$1"
  printf '[Trash Info]\nPath=%s\nDeletionDate=2024-05-01T12:00:00\n' "$HOME/$1" \
    >"$trash/info/$1.trashinfo"
}

expect_trashed() {  # what name
  local name=$2
  check "$1: files/$2 still in the trash" '[ -f "$trash/files/$name" ]'
  check "$1: info/$2.trashinfo still in the trash" '[ -f "$trash/info/$name.trashinfo" ]'
}

expect_erased() {  # what name
  local name=$2
  check "$1: files/$2 erased" '[ ! -e "$trash/files/$name" ]'
  check "$1: info/$2.trashinfo erased" '[ ! -e "$trash/info/$name.trashinfo" ]'
}

# Files beside the trash, which no emptying may touch.
echo "keep me" >"$HOME/keep.txt"
echo "keep me too" >"$XDG_DATA_HOME/keep.txt"
expect_outside_intact() {  # what
  expect_equal "$1: file in HOME" "$(cat "$HOME/keep.txt" 2>&1)" "keep me"
  expect_equal "$1: file beside the trash" "$(cat "$XDG_DATA_HOME/keep.txt" 2>&1)" "keep me too"
}

probe() {  # operation; prints the probe's output without the console's carriage returns
  local output status=0
  output=$(wine_harness_run "$probe" "$1") || status=$?
  printf '%s\n' "$output" | tr -d '\r'
  return "$status"
}

# --- Shut down and restart: one unforced request each, after enabling the privilege;
# neither touches the trash.
trash_file kept-by-power
for operation in shutdown restart; do
  if [ "$operation" = shutdown ]; then
    expected='C:\windows\system32\wineboot.exe --end-session --shutdown'
  else
    expected='C:\windows\system32\wineboot.exe --end-session'
  fi
  output=$(probe "$operation")
  expect_equal "$operation: exit status" "$?" 0
  check "$operation: SeShutdownPrivilege enabled: $output" \
    'grep -qx "privilege after: enabled" <<<"$output"'
  calls=$(wine_harness_take_wineboot_calls)
  echo "$operation: wineboot received: $calls"
  expect_equal "$operation: wineboot calls" "$calls" "$expected"
  # EWX_FORCE becomes --kill and EWX_FORCEIFHUNG --force.
  check "$operation: not forced: $calls" '[ -n "$calls" ] && ! grep -qE -- "--(kill|force)" <<<"$calls"'
  expect_trashed "$operation" kept-by-power
done

# --- Emptying, with no owner window and with a hidden one: every trashed file goes,
# nothing else does, and no power request is made.
trash_file x
trash_file report.txt
probe empty-trash >/dev/null
expect_equal "empty-trash: exit status" "$?" 0
for name in kept-by-power x report.txt; do
  expect_erased empty-trash "$name"
done
expect_outside_intact empty-trash
expect_equal "empty-trash: wineboot calls" "$(wine_harness_take_wineboot_calls)" ""

trash_file y
probe empty-trash-owned >/dev/null
expect_equal "empty-trash-owned: exit status" "$?" 0
expect_erased empty-trash-owned y
expect_outside_intact empty-trash-owned

# --- Emptying a trash that is already empty, and one that does not exist, is harmless.
mkdir -p "$trash/files" "$trash/info"
probe empty-trash >/dev/null
expect_equal "already empty: exit status" "$?" 0
expect_outside_intact "already empty"

rm -rf "$trash"
probe empty-trash >/dev/null
expect_equal "no trash: exit status" "$?" 0
expect_outside_intact "no trash"
expect_equal "no trash: wineboot calls" "$(wine_harness_take_wineboot_calls)" ""

check_exit
