// A Win32 window put together from the pieces that Kamdol's start-up and tick are made of,
// each switched on by a word on the command line, so that the cost of each can be measured
// apart, under the same launcher and in the same run as the program itself:
//
//   win32_probe.exe [comctl] [icon] [appwin] [dwm] [timerwin] [topmost] [sysmenu] [bar]
//                   [button] [buttons] [subclass] [imm] [enum] [font] [foreground]
//                   [tick-title] [tick-bar] [tick-dwm]
//
//   comctl      InitCommonControlsEx for the progress bar and the standard classes
//   icon        the class icon from the executable's resource 1
//   appwin      a zero-size owner window that carries the taskbar button
//   dwm         the two DwmSetWindowAttribute calls of the taskbar preview, on that owner
//   timerwin    a message-only window for the timer
//   topmost     the window is created WS_EX_TOPMOST
//   sysmenu     minimise and maximise greyed in the system menu
//   bar         a smooth progress bar that fills the window
//   button      one push button with a Japanese caption; buttons: six with Latin captions
//   subclass    each control subclassed (SetWindowSubclass)
//   imm         the window and its controls dissociated from the input method
//   enum        the font's face looked up first with EnumFontFamiliesExW, as Kamdol does
//   font        "ＭＳ Ｐゴシック", Shift_JIS, 12 pixels, set on the window and the controls
//   foreground  SetForegroundWindow after ShowWindow
//   latesize    the window is created at 0,0 of size 0 and only then sized and centred, as
//               Kamdol's is
//   tick-title  every 100 ms (single-shot timers, re-armed) the title counts down
//   tick-bar    every 100 ms the bar's position steps down by one (needs bar)
//   tick-dwm    every 100 ms DwmInvalidateIconicBitmaps on the owner (needs appwin)
//   range=N     the bar's range, 0 to N (default 300); the ticks count down from N, and
//               from N again once they have reached 0
//
// With KAMDOL_PROBE_LOG set to a file name, each step appends "step<TAB>unix time" to it,
// the same clock as the launcher's.
#include <windows.h>
// After windows.h, whose types they use.
#include <commctrl.h>
#include <dwmapi.h>
#include <imm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

struct Options {
  bool comctl = false, icon = false, appwin = false, dwm = false, timerwin = false;
  bool topmost = false, sysmenu = false, bar = false, button = false, buttons = false;
  bool subclass = false, imm = false, enumFaces = false, font = false, foreground = false;
  bool lateSize = false, tickTitle = false, tickBar = false, tickDwm = false;
};

Options options;
FILE* logFile = nullptr;
HWND owner = nullptr;
HWND window = nullptr;
HWND bar = nullptr;
HWND timerWindow = nullptr;
int range = 300;
int position = 300;

void step(const char* name) {
  if (logFile == nullptr) {
    return;
  }
  FILETIME now{};
  GetSystemTimePreciseAsFileTime(&now);
  const ULONGLONG ticks = (ULONGLONG{now.dwHighDateTime} << 32) | now.dwLowDateTime;
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;
  std::fprintf(logFile, "%s\t%.6f\n", name, static_cast<double>(ticks - kUnixEpoch) / 1e7);
  std::fflush(logFile);
}

void tick() {
  --position;
  if (position < 0) {
    position = range;
  }
  if (options.tickBar && bar != nullptr) {
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  }
  if (options.tickTitle) {
    wchar_t title[64];
    std::swprintf(title, 64, L"K a m d o l ... \x3042\x3068 \x3060\x3044\x305F\x3044 %d.%d\x79D2",
                  position / 10, position % 10);
    SetWindowTextW(window, title);
  }
  if (options.tickDwm && owner != nullptr) {
    DwmInvalidateIconicBitmaps(owner);
  }
}

LRESULT CALLBACK timerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_TIMER) {
    KillTimer(hwnd, wParam);
    SetTimer(hwnd, wParam, 100, nullptr);
    tick();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  if (message == WM_TIMER && timerWindow == nullptr) {
    KillTimer(hwnd, wParam);
    SetTimer(hwnd, wParam, 100, nullptr);
    tick();
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

LRESULT CALLBACK controlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR) {
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

int CALLBACK noteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

const wchar_t* chosenFace() {
  static const wchar_t* const faces[] = {L"\xFF2D\xFF33 \xFF30\x30B4\x30B7\x30C3\x30AF",
                                         L"MS PGothic", L"IPAPGothic", L"Noto Sans CJK JP"};
  if (!options.enumFaces) {
    return faces[0];
  }
  HDC screen = GetDC(nullptr);
  const wchar_t* chosen = faces[0];
  for (const wchar_t* face : faces) {
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    std::wcsncpy(wanted.lfFaceName, face, LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExW(screen, &wanted, noteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
    if (found) {
      chosen = face;
      break;
    }
  }
  ReleaseDC(nullptr, screen);
  return chosen;
}

void parse(int argc, char** argv) {
  struct Word {
    const char* text;
    bool* flag;
  };
  const Word words[] = {
      {"comctl", &options.comctl},         {"icon", &options.icon},
      {"appwin", &options.appwin},         {"dwm", &options.dwm},
      {"timerwin", &options.timerwin},     {"topmost", &options.topmost},
      {"sysmenu", &options.sysmenu},       {"bar", &options.bar},
      {"button", &options.button},         {"buttons", &options.buttons},
      {"subclass", &options.subclass},     {"imm", &options.imm},
      {"enum", &options.enumFaces},        {"font", &options.font},
      {"foreground", &options.foreground}, {"latesize", &options.lateSize},
      {"tick-title", &options.tickTitle},  {"tick-bar", &options.tickBar},
      {"tick-dwm", &options.tickDwm},
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "range=", 6) == 0) {
      range = std::max(1, std::atoi(argv[i] + 6));
      position = range;
    }
    for (const Word& word : words) {
      if (std::strcmp(argv[i], word.text) == 0) {
        *word.flag = true;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* name = std::getenv("KAMDOL_PROBE_LOG")) {
    logFile = std::fopen(name, "a");
  }
  step("main");
  parse(argc, argv);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  if (options.comctl) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    step("comctl");
  }
  HICON icon = nullptr;
  if (options.icon) {
    icon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    step("icon");
  }
  if (options.appwin) {
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = DefWindowProcW;
    description.hInstance = instance;
    description.hIcon = icon;
    description.lpszClassName = L"ProbeOwner";
    RegisterClassExW(&description);
    owner = CreateWindowExW(0, L"ProbeOwner", L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0,
                            nullptr, nullptr, instance, nullptr);
    step("appwin");
    if (options.dwm) {
      const BOOL on = TRUE;
      DwmSetWindowAttribute(owner, DWMWA_FORCE_ICONIC_REPRESENTATION, &on, sizeof on);
      DwmSetWindowAttribute(owner, DWMWA_HAS_ICONIC_BITMAP, &on, sizeof on);
      step("dwm");
    }
  }
  if (options.timerwin) {
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = timerProc;
    description.hInstance = instance;
    description.lpszClassName = L"ProbeTimer";
    RegisterClassExW(&description);
    timerWindow = CreateWindowExW(0, L"ProbeTimer", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    step("timerwin");
  }

  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = windowProc;
  description.hInstance = instance;
  description.hIcon = icon;
  description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  description.lpszClassName = L"ProbeWindow";
  RegisterClassExW(&description);
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  RECT rect{0, 0, 500, 40};
  AdjustWindowRectEx(&rect, style, FALSE, 0);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  window = CreateWindowExW(options.topmost ? WS_EX_TOPMOST : 0, L"ProbeWindow", L"K a m d o l",
                           style, options.lateSize ? 0 : CW_USEDEFAULT,
                           options.lateSize ? 0 : CW_USEDEFAULT, options.lateSize ? 0 : width,
                           options.lateSize ? 0 : height, owner, nullptr, instance, nullptr);
  step("window");
  if (options.sysmenu) {
    if (HMENU menu = GetSystemMenu(window, FALSE)) {
      EnableMenuItem(menu, SC_MINIMIZE, MF_BYCOMMAND | MF_GRAYED);
      EnableMenuItem(menu, SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);
    }
    step("sysmenu");
  }

  HWND controls[8]{};
  int count = 0;
  if (options.bar) {
    bar = CreateWindowExW(0, PROGRESS_CLASSW, L"",
                          WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | PBS_SMOOTH, 0, 0, 500, 40,
                          window, nullptr, instance, nullptr);
    SendMessageW(bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(range));
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(range), 0);
    controls[count++] = bar;
    step("bar");
  }
  const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS | BS_PUSHBUTTON;
  if (options.button) {
    // "あと" (left) as the one Japanese caption.
    controls[count++] = CreateWindowExW(0, WC_BUTTONW, L"\x3042\x3068", buttonStyle, 16, 8, 70, 25,
                                        window, nullptr, instance, nullptr);
    step("button");
  }
  if (options.buttons) {
    const wchar_t* const captions[] = {L"Shut&down", L"&Cancel",  L"&Reboot",
                                       L"&Stop",     L"&Version", L"&TrashClear"};
    int left = 16;
    for (const wchar_t* caption : captions) {
      controls[count++] = CreateWindowExW(0, WC_BUTTONW, caption, buttonStyle, left, 8, 70, 25,
                                          window, nullptr, instance, nullptr);
      left += 80;
    }
    step("buttons");
  }
  for (int i = 0; i < count; ++i) {
    const HWND control = controls[i];
    SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (options.subclass) {
      SetWindowSubclass(control, controlProc, 1, 0);
    }
  }
  if (options.subclass) {
    step("subclass");
  }
  if (options.imm) {
    ImmAssociateContextEx(window, nullptr, 0);
    ImmAssociateContextEx(window, nullptr, IACE_CHILDREN);
    step("imm");
  }
  if (options.font || options.enumFaces) {
    const wchar_t* face = chosenFace();
    step("enum");
    if (options.font) {
      HFONT font = CreateFontW(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, SHIFTJIS_CHARSET,
                               OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                               DEFAULT_PITCH | FF_DONTCARE, face);
      SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      for (int i = 0; i < count; ++i) {
        SendMessageW(controls[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      }
      step("font");
    }
  }
  if (options.tickTitle || options.tickBar || options.tickDwm) {
    SetTimer(timerWindow != nullptr ? timerWindow : window, 1, 100, nullptr);
  }
  if (options.lateSize) {
    SetWindowPos(window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
                 (GetSystemMetrics(SM_CYSCREEN) - height) / 2, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    step("latesize");
  }
  step("show");
  ShowWindow(window, SW_SHOW);
  if (options.foreground) {
    SetForegroundWindow(window);
  }
  if (owner != nullptr) {
    ShowWindow(owner, SW_SHOWNOACTIVATE);
  }
  step("shown");
  MSG msg{};
  bool painted = false;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
    if (!painted && msg.message == WM_PAINT) {
      painted = true;
      step("painted");
    }
  }
  return static_cast<int>(msg.wParam);
}
