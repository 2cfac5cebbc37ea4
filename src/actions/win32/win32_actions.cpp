// Implements Win32Actions: emptyTrash through SHEmptyRecycleBinA on a worker thread,
// shutdown and restart through ExitWindowsEx after enabling the shutdown privilege.
// The user is told nothing of a result; a refused shutdown or restart is reported
// (kamdol/report/win32_report.h: one line for a debugger, as the program has no console).
#include "kamdol/actions/win32/win32_actions.h"

#include <windows.h>
// After windows.h, whose types they use; declarations and constants only, the functions
// are looked up at run time.
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <utility>

#include "kamdol/report/win32_report.h"

namespace kamdol::actions {
namespace {

// NOTE: shell32 and ole32 are loaded when the Recycle Bins are first emptied, not at start:
// together they pull in most of the shell, which the window does not need to appear. Both
// stay loaded once loaded. Without either, nothing is emptied.
// https://learn.microsoft.com/windows/win32/api/libloaderapi/nf-libloaderapi-getprocaddress
template <typename Function>
Function* systemFunction(const wchar_t* module, const char* name) {
  HMODULE handle = GetModuleHandleW(module);
  if (handle == nullptr) {
    // From the system folder only; a Windows 7 without the update that brought the flag
    // refuses it, and takes the plain search, which finds a known DLL there too.
    handle = LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  }
  if (handle == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
    handle = LoadLibraryW(module);
  }
  if (handle == nullptr) {
    return nullptr;
  }
  // GetProcAddress returns a generic function pointer; the real type is the one named.
  return reinterpret_cast<Function*>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
}

// SHEmptyRecycleBinA for the Recycle Bins of all drives, on the calling thread.
void emptyRecycleBins(HWND owner) {
  using EmptyRecycleBin = HRESULT WINAPI(HWND, LPCSTR, DWORD);
  using Initialize = HRESULT WINAPI(LPVOID, DWORD);
  using Uninitialize = void WINAPI();
  auto* empty = systemFunction<EmptyRecycleBin>(L"shell32.dll", "SHEmptyRecycleBinA");
  if (empty == nullptr) {
    return;
  }
  // NOTE: the shell's Recycle Bin code is COM, and its objects want a single-threaded
  // apartment; the calling thread initialises COM for itself.
  // https://learn.microsoft.com/windows/win32/api/shellapi/nf-shellapi-shemptyrecyclebina
  auto* initialize = systemFunction<Initialize>(L"ole32.dll", "CoInitializeEx");
  auto* uninitialize = systemFunction<Uninitialize>(L"ole32.dll", "CoUninitialize");
  const HRESULT com = initialize != nullptr
                          ? initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)
                          : E_FAIL;
  // The empty root path, not a null pointer, asks for the Recycle Bins of all drives.
  empty(owner, "", SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI);
  if (SUCCEEDED(com) && uninitialize != nullptr) {
    uninitialize();
  }
}

// Posted by the worker to the message-only window when the shell has returned.
constexpr UINT kEmptied = WM_APP + 1;
constexpr const wchar_t* kWindowClass = L"KamdolTrashCompletion";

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

// A refused request is reported (report.h: one line for a debugger to show, as the Linux
// build writes one to standard error) and the user is told nothing. The window stays open
// with the countdown stopped.
void exitWindows(UINT flags, const wchar_t* what) {
  const bool privileged = enableShutdownPrivilege();
  std::wstring line;
  if (ExitWindowsEx(flags, 0) == 0) {
    line = std::wstring(what) + L" refused: " + report::win32::systemText(GetLastError());
    if (!privileged) {
      line += L" (the shutdown privilege was not granted)";
    }
  } else if (!privileged) {
    line = std::wstring(what) + L": the shutdown privilege was not granted";
  }
  if (!line.empty()) {
    report::win32::failure(line);
  }
}

BOOL CALLBACK hideWindow(HWND window, LPARAM) {
  ShowWindow(window, SW_HIDE);
  return TRUE;
}

}  // namespace

struct Win32Actions::State {
  HWND window = nullptr;  // message-only, owned by the creating thread
  HANDLE worker = nullptr;
  bool running = false;
  HWND owner = nullptr;
  std::function<void()> done;

  static DWORD WINAPI work(void* parameter);
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void emptied();
};

DWORD WINAPI Win32Actions::State::work(void* parameter) {
  auto* state = static_cast<State*>(parameter);
  emptyRecycleBins(state->owner);
  PostMessageW(state->window, kEmptied, 0, 0);
  return 0;
}

LRESULT CALLBACK Win32Actions::State::windowProc(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
  if (message == kEmptied) {
    if (auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      state->emptied();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

void Win32Actions::State::emptied() {
  if (!running) {
    return;
  }
  running = false;
  if (worker != nullptr) {
    WaitForSingleObject(worker, INFINITE);  // it has posted its last word and is ending
    CloseHandle(worker);
    worker = nullptr;
  }
  // Last, and from a moved-out copy: `done` may start the next emptying.
  auto finished = std::move(done);
  done = nullptr;
  if (finished) {
    finished();
  }
}

Win32Actions::Win32Actions() : state_(std::make_unique<State>()) {}

Win32Actions::~Win32Actions() {
  if (state_->worker != nullptr) {
    // Closing while the shell empties: nothing of the program stays in sight, and it ends
    // once the shell has returned, since stopping the thread midway could leave the shell's
    // state broken. Meanwhile only messages sent from other threads are handled (the shell
    // may send some to the owner window), never posted ones, which would reach a window
    // whose objects are gone.
    EnumThreadWindows(GetCurrentThreadId(), hideWindow, 0);
    while (MsgWaitForMultipleObjects(1, &state_->worker, FALSE, INFINITE, QS_SENDMESSAGE) ==
           WAIT_OBJECT_0 + 1) {
      MSG msg;
      PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    CloseHandle(state_->worker);
  }
  if (state_->window != nullptr) {
    DestroyWindow(state_->window);
  }
}

void Win32Actions::emptyTrash(OwnerWindow owner, std::function<void()> done) {
  State& state = *state_;
  if (state.running) {
    return;
  }
  if (state.window == nullptr) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &State::windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassExW(&windowClass);  // fails harmlessly when already registered
    state.window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr);
    if (state.window == nullptr) {
      return;
    }
    SetWindowLongPtrW(state.window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  }
  state.owner = static_cast<HWND>(owner);
  state.done = done ? std::move(done) : [] {};
  state.running = true;
  state.worker = CreateThread(nullptr, 0, &State::work, &state, 0, nullptr);
  if (state.worker == nullptr) {
    // No thread: empty here rather than not at all; `done` still comes from the loop.
    emptyRecycleBins(state.owner);
    PostMessageW(state.window, kEmptied, 0, 0);
  }
}

void Win32Actions::abandonEmptying() {
  state_->done = nullptr;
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
