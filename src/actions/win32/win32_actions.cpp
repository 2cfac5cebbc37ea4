// Implements Win32Actions: emptyTrash through SHEmptyRecycleBinA, shutdown and restart
// through ExitWindowsEx after enabling the shutdown privilege. Results are not examined:
// the program has no console and nothing to tell the user.
#include "kamdol/actions/win32/win32_actions.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <string>

namespace kamdol::actions {
namespace {

// The system's text for `error`, on one line.
std::wstring systemText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring line = length != 0 ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) {
    LocalFree(text);
  }
  for (wchar_t& c : line) {
    if (c == L'\r' || c == L'\n') {
      c = L' ';
    }
  }
  while (!line.empty() && line.back() == L' ') {
    line.pop_back();
  }
  return line.empty() ? L"error " + std::to_wstring(error) : line;
}

// NOTE: ExitWindowsEx fails with ERROR_PRIVILEGE_NOT_HELD unless SE_SHUTDOWN_NAME is
// enabled in the calling process's token; an ordinary user holds it, disabled. A token
// without it still lets AdjustTokenPrivileges succeed, and only GetLastError() tells:
// ERROR_NOT_ALL_ASSIGNED. Returns false then.
// https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-exitwindowsex
// https://learn.microsoft.com/windows/win32/api/securitybaseapi/nf-securitybaseapi-adjusttokenprivileges
bool enableShutdownPrivilege() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool granted = false;
  if (LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid)) {
    granted = AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) != FALSE &&
              GetLastError() != ERROR_NOT_ALL_ASSIGNED;
  }
  CloseHandle(token);
  return granted;
}

// A refused request leaves one line for a debugger to show (DebugView, say), as the Linux
// build writes one to standard error: the program has no console, and tells the user
// nothing. The window stays open with the countdown stopped.
void exitWindows(UINT flags, const wchar_t* what) {
  const bool privileged = enableShutdownPrivilege();
  std::wstring line;
  if (ExitWindowsEx(flags, 0) == 0) {
    line = std::wstring(L"kamdol: ") + what + L" refused: " + systemText(GetLastError());
    if (!privileged) {
      line += L" (the shutdown privilege was not granted)";
    }
  } else if (!privileged) {
    line = std::wstring(L"kamdol: ") + what + L": the shutdown privilege was not granted";
  }
  if (!line.empty()) {
    OutputDebugStringW((line + L"\n").c_str());
  }
}

}  // namespace

void Win32Actions::emptyTrash(OwnerWindow owner) {
  // The empty root path, not a null pointer, asks for the Recycle Bins of all drives.
  SHEmptyRecycleBinA(static_cast<HWND>(owner), "", SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI);
}

// Neither request is forced: other programs are asked to close and may refuse.
void Win32Actions::shutdown() {
  exitWindows(EWX_SHUTDOWN, L"shutdown");
}

void Win32Actions::restart() {
  exitWindows(EWX_REBOOT, L"restart");
}

std::unique_ptr<SystemActions> makeWin32Actions() {
  return std::make_unique<Win32Actions>();
}

}  // namespace kamdol::actions
