// The baseline of the start-up benchmark: the least a Win32 program does to show a window
// of Kamdol's size and wait for input, built with the same toolchain and flags.
#include <windows.h>

#ifdef KAMDOL_PROBE_STEPS
#include <cstdio>
#include <cstdlib>
#endif

namespace {

// Built as minimal_win32_steps, it also appends "step<TAB>unix time" lines to the file that
// KAMDOL_PROBE_LOG names, as win32_probe does; the baseline itself does nothing of
// the kind.
void step([[maybe_unused]] const char* name) {
#ifdef KAMDOL_PROBE_STEPS
  static FILE* const file = [] {
    const char* path = std::getenv("KAMDOL_PROBE_LOG");
    return path != nullptr ? std::fopen(path, "a") : nullptr;
  }();
  if (file == nullptr) {
    return;
  }
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;
  std::fprintf(file, "%s\t%.6f\n", name, static_cast<double>(ticks - kUnixEpoch) / 1e7);
  std::fflush(file);
#endif
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int main() {
  step("main");
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = windowProc;
  description.hInstance = instance;
  description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  description.lpszClassName = L"MinimalWindow";
  RegisterClassExW(&description);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  RECT rect{0, 0, 500, 40};
  AdjustWindowRectEx(&rect, style, FALSE, 0);
  HWND hwnd = CreateWindowExW(0, L"MinimalWindow", L"minimal", style, CW_USEDEFAULT, CW_USEDEFAULT,
                              rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr,
                              instance, nullptr);
  step("window");
  ShowWindow(hwnd, SW_SHOW);
  step("shown");
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}
