// Starts a Windows program with exactly the command line it is given, as a shell or
// Explorer would, then watches the title of the program's window. The line comes from the
// environment variable KAMDOL_LAUNCH_LINE rather than from this program's own arguments,
// so that no layer of quoting stands between the test and the started program.
//
//   KAMDOL_LAUNCH_LINE='kamdol.exe "" 30' launcher [--titles N] [--still MS] [--close] PROGRAM
//
// PROGRAM is the executable to start (lpApplicationName); the line's first item is what the
// program sees as its own path. Prints, one UTF-8 line each, tab-separated, flushed at once:
//   started TIME
//   title TIME TEXT     the title of the program's window as soon as it is shown, then
//                       every title it changes to
//   exited TIME CODE    or "timeout TIME" when it had not ended within two minutes
// TIME is Unix time in seconds with microseconds. Watching stops after N titles (default:
// no limit) or once a title has stood for MS milliseconds (default 1500); with --close the
// window is then sent WM_CLOSE. The launcher always waits for the program to end.
// Exit codes: 0 done, 2 usage, 3 the program did not start or showed no window, 4 timeout.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "win32_internal.h"  // the program's own UTF-8 <-> UTF-16 conversions

namespace {

using kamdol::toolkit::win32::toUtf8;
using kamdol::toolkit::win32::toWide;

double unixTime() {
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns ticks
  return static_cast<double>(ticks - kUnixEpoch) / 1e7;
}

void report(const char* what, const std::string& rest = {}) {
  std::printf("%s\t%.6f%s%s\n", what, unixTime(), rest.empty() ? "" : "\t", rest.c_str());
  std::fflush(stdout);
}

struct Search {
  DWORD process;
  HWND found;
};

// The program's window: visible, captioned and of some size (a zero-size window that only
// carries a taskbar button does not count).
BOOL CALLBACK considerWindow(HWND hwnd, LPARAM state) {
  auto* search = reinterpret_cast<Search*>(state);
  DWORD process = 0;
  GetWindowThreadProcessId(hwnd, &process);
  RECT rect{};
  GetWindowRect(hwnd, &rect);
  const auto style = GetWindowLongPtrW(hwnd, GWL_STYLE);
  if (process == search->process && IsWindowVisible(hwnd) && (style & WS_CAPTION) == WS_CAPTION &&
      rect.right - rect.left > 1 && rect.bottom - rect.top > 1) {
    search->found = hwnd;
    return FALSE;
  }
  return TRUE;
}

HWND programWindow(DWORD process) {
  const ULONGLONG until = GetTickCount64() + 30000;
  while (GetTickCount64() < until) {
    Search search{process, nullptr};
    EnumWindows(considerWindow, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      return search.found;
    }
    Sleep(1);
  }
  return nullptr;
}

std::wstring titleOf(HWND hwnd) {
  std::wstring title(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  title.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()))));
  return title;
}

}  // namespace

int main(int argc, char** argv) {
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n": the lines are read on Linux
  long maxTitles = -1;
  DWORD stillMs = 1500;
  bool close = false;
  const char* program = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--titles" && i + 1 < argc) {
      maxTitles = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--still" && i + 1 < argc) {
      stillMs = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--close") {
      close = true;
    } else if (program == nullptr) {
      program = argv[i];
    } else {
      program = nullptr;
      break;
    }
  }
  const wchar_t* line = _wgetenv(L"KAMDOL_LAUNCH_LINE");
  if (program == nullptr || line == nullptr) {
    std::fprintf(stderr,
                 "usage: KAMDOL_LAUNCH_LINE=LINE launcher [--titles N] [--still MS] [--close] "
                 "PROGRAM\n");
    return 2;
  }

  const std::wstring application = toWide(program);
  std::wstring commandLine = line;  // CreateProcessW may write into it
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  report("started");
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &started)) {
    std::fprintf(stderr, "launcher: CreateProcessW failed (error %lu)\n", GetLastError());
    return 3;
  }
  // Looked for from the start rather than after WaitForInputIdle: under Wine, showing a
  // window takes long enough for a 100 ms timer to tick before the program first idles.
  const HWND window = programWindow(started.dwProcessId);
  if (window == nullptr) {
    std::fprintf(stderr, "launcher: the program showed no window\n");
    TerminateProcess(started.hProcess, 1);
    return 3;
  }

  std::wstring shown = titleOf(window);
  report("title", toUtf8(shown));
  long titles = 1;
  ULONGLONG since = GetTickCount64();
  while ((maxTitles < 0 || titles < maxTitles) && IsWindow(window) &&
         GetTickCount64() - since < stillMs) {
    Sleep(1);
    const std::wstring now = titleOf(window);
    if (now != shown && IsWindow(window)) {
      shown = now;
      report("title", toUtf8(shown));
      ++titles;
      since = GetTickCount64();
    }
  }
  if (close && IsWindow(window)) {
    PostMessageW(window, WM_CLOSE, 0, 0);
  }

  if (WaitForSingleObject(started.hProcess, 120000) != WAIT_OBJECT_0) {
    report("timeout");
    return 4;
  }
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  report("exited", std::to_string(code));
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}
