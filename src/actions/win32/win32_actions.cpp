// Implements Win32Actions: emptyTrash through SHEmptyRecycleBinA, shutdown and restart
// through ExitWindowsEx after enabling the shutdown privilege. Results are not examined:
// the program has no console and nothing to tell the user.
#include "kamdol/actions/win32/win32_actions.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

namespace kamdol::actions {
namespace {

// NOTE: ExitWindowsEx fails with ERROR_PRIVILEGE_NOT_HELD unless SE_SHUTDOWN_NAME is
// enabled in the calling process's token; an ordinary user holds it, disabled.
// https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-exitwindowsex
void enableShutdownPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
    AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr);
  }
  CloseHandle(token);
}

void exitWindows(UINT flags) {
  enableShutdownPrivilege();
  ExitWindowsEx(flags, 0);
}

}  // namespace

void Win32Actions::emptyTrash(OwnerWindow owner) {
  // The empty root path, not a null pointer, asks for the Recycle Bins of all drives.
  SHEmptyRecycleBinA(static_cast<HWND>(owner), "", SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI);
}

// Neither request is forced: other programs are asked to close and may refuse.
void Win32Actions::shutdown() {
  exitWindows(EWX_SHUTDOWN);
}

void Win32Actions::restart() {
  exitWindows(EWX_REBOOT);
}

std::unique_ptr<SystemActions> makeWin32Actions() {
  return std::make_unique<Win32Actions>();
}

}  // namespace kamdol::actions
