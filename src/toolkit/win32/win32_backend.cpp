// Win32Backend: the application window, the message loop with the forms' keyboard rules
// in front of Windows' own, and the message box.
//
// NOTE: the loop does not use IsDialogMessage. The dialog manager gives Escape, Enter, Tab
// and the arrows meanings of its own (IDCANCEL, the default button...); here every key
// the form's rules name goes to Form::keyDown, and only the rest reaches Windows.
#include "win32_internal.h"
// After windows.h, whose types it uses.
#include <dwmapi.h>

#include <algorithm>
#include <cstdint>

namespace kamdol::toolkit::win32 {

namespace {

constexpr const wchar_t* kApplicationClass = L"KamdolApplication";
// Posted to the application window: hand the activation on to the main window.
constexpr UINT kActivateMain = WM_APP + 1;

}  // namespace

Win32Backend::Win32Backend() {
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW description{};
  description.cbSize = sizeof description;
  description.lpfnWndProc = &Win32Backend::appWindowProc;
  description.hInstance = instance;
  description.hIcon = applicationIcon();
  description.lpszClassName = kApplicationClass;
  // A second backend in the same process finds the class there already.
  if (RegisterClassExW(&description) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    failFatally(L"RegisterClassExW");
  }
  // Of zero size, so never seen but on the taskbar, where it carries the application's
  // title while the main window's own title counts down: a window it owns gets no taskbar
  // button of its own.
  appWindow_ = CreateWindowExW(0, kApplicationClass, L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                               0, 0, nullptr, nullptr, instance, nullptr);
  if (appWindow_ == nullptr) {
    failFatally(L"CreateWindowExW");
  }
  SetWindowLongPtrW(appWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  // NOTE: the taskbar's preview of a zero-size window would be empty. Forced to the iconic
  // representation with a bitmap of its own, DWM asks this window for the picture
  // (WM_DWMSENDICONICTHUMBNAIL), and gets the main window's.
  // https://learn.microsoft.com/windows/win32/api/dwmapi/nf-dwmapi-dwmseticonicthumbnail
  const BOOL on = TRUE;
  DwmSetWindowAttribute(appWindow_, DWMWA_FORCE_ICONIC_REPRESENTATION, &on, sizeof on);
  DwmSetWindowAttribute(appWindow_, DWMWA_HAS_ICONIC_BITMAP, &on, sizeof on);

  // NOTE: the timers' messages come to this window, which exists already: a window of
  // their own would be one more to make before the main window can show, each call on a
  // window being a round trip to the window server under Wine.
  timers_ = std::make_unique<TimerWindow>(appWindow_);
}

Win32Backend::~Win32Backend() {
  timers_.reset();
  if (appWindow_ != nullptr) {
    SetWindowLongPtrW(appWindow_, GWLP_USERDATA, 0);
    DestroyWindow(appWindow_);
  }
}

std::vector<std::string> Win32Backend::arguments() {
  return argumentsOf(GetCommandLineW());
}

void Win32Backend::setTitle(const std::string& title) {
  SetWindowTextW(appWindow_, toWide(title).c_str());
}

std::unique_ptr<FormPeer> Win32Backend::createPeer(Form& form) {
  auto peer = std::make_unique<Win32FormPeer>(form, appWindow_, mainWindow_ == nullptr);
  if (mainWindow_ == nullptr) {
    mainWindow_ = peer->hwnd();
  }
  return peer;
}

std::unique_ptr<TimerDriver> Win32Backend::createTimerDriver(Timer& timer) {
  return timers_->createDriver(timer);
}

void Win32Backend::showApplication() {
  ShowWindow(appWindow_, SW_SHOWNOACTIVATE);
}

void Win32Backend::messageBox(const std::string& title, const std::string& text) {
  // Owned by the main window, which takes no input while the message is up. Windows
  // centres a message box on the screen, not on its owner.
  Win32FormPeer* main = Win32FormPeer::owning(mainWindow_);
  MessageBoxW(main != nullptr ? main->hwnd() : nullptr, toWide(text).c_str(), toWide(title).c_str(),
              MB_OK);
}

int Win32Backend::run(Form&) {
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (!process(msg)) {
      return 0;
    }
  }
  return msg.message == WM_QUIT ? static_cast<int>(msg.wParam) : 0;
}

bool Win32Backend::process(const MSG& msg) {
  Win32FormPeer* peer = Win32FormPeer::owning(msg.hwnd);
  // Used up: not translated, so no WM_CHAR and no beep follows.
  if (peer == nullptr || !peer->preTranslate(msg)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return IsWindow(mainWindow_) != FALSE;
}

LRESULT CALLBACK Win32Backend::appWindowProc(HWND hwnd, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  auto* self = reinterpret_cast<Win32Backend*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  switch (message) {
    case WM_ACTIVATE:
      // A click on the taskbar button activates this window, which has nothing to show;
      // the main window, or the message it has up, takes over once this has settled.
      if (LOWORD(wParam) != WA_INACTIVE) {
        PostMessageW(hwnd, kActivateMain, 0, 0);
      }
      break;
    case kActivateMain:
      if (IsWindow(self->mainWindow_)) {
        const HWND target = GetLastActivePopup(self->mainWindow_);
        if (IsWindowVisible(target) && IsWindowEnabled(target)) {
          SetActiveWindow(target);
        }
      }
      return 0;
    case WM_CLOSE:
      // Closing from the taskbar closes the main window, and with it the program.
      if (IsWindow(self->mainWindow_)) {
        PostMessageW(self->mainWindow_, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_TIMER:
      if (self->timers_ != nullptr && self->timers_->fired(wParam)) {
        return 0;
      }
      break;
    case WM_QUERYENDSESSION:
      // This window has no say: the main window answers for the program.
      return TRUE;
    case WM_DWMSENDICONICTHUMBNAIL:
      // The largest picture DWM takes: width in the high word, height in the low one.
      if (IsWindow(self->mainWindow_)) {
        if (HBITMAP picture = pictureOf(self->mainWindow_, HIWORD(lParam), LOWORD(lParam))) {
          DwmSetIconicThumbnail(hwnd, picture, 0);
          DeleteObject(picture);  // DWM keeps a copy
        }
      }
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

HBITMAP pictureOf(HWND window, int maxWidth, int maxHeight) {
  RECT rect{};
  if (!GetWindowRect(window, &rect)) {
    return nullptr;
  }
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  if (width <= 0 || height <= 0 || maxWidth <= 0 || maxHeight <= 0) {
    return nullptr;
  }
  const double scale = std::min(
      {1.0, static_cast<double>(maxWidth) / width, static_cast<double>(maxHeight) / height});
  const int pictureWidth = std::clamp(static_cast<int>(width * scale), 1, maxWidth);
  const int pictureHeight = std::clamp(static_cast<int>(height * scale), 1, maxHeight);

  HDC screen = GetDC(nullptr);
  HDC whole = CreateCompatibleDC(screen);
  HBITMAP wholeBitmap = CreateCompatibleBitmap(screen, width, height);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = pictureWidth;
  info.bmiHeader.biHeight = -pictureHeight;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP picture = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HDC small = CreateCompatibleDC(screen);
  bool drawn = false;
  if (whole != nullptr && wholeBitmap != nullptr && picture != nullptr && small != nullptr) {
    const HGDIOBJ oldWhole = SelectObject(whole, wholeBitmap);
    const HGDIOBJ oldSmall = SelectObject(small, picture);
    // NOTE: PW_RENDERFULLCONTENT (Windows 8.1 on) draws what DWM composes, themed controls
    // included; a system that refuses the flag has the window paint itself.
    constexpr UINT kRenderFullContent = 0x2;
    if (!PrintWindow(window, whole, kRenderFullContent)) {
      PrintWindow(window, whole, 0);
    }
    SetStretchBltMode(small, HALFTONE);
    SetBrushOrgEx(small, 0, 0, nullptr);
    drawn = StretchBlt(small, 0, 0, pictureWidth, pictureHeight, whole, 0, 0, width, height,
                       SRCCOPY) != FALSE;
    GdiFlush();
    SelectObject(small, oldSmall);
    SelectObject(whole, oldWhole);
  }
  if (drawn) {
    // GDI leaves the alpha byte 0, which DWM would show as transparent.
    auto* pixel = static_cast<std::uint32_t*>(bits);
    const auto count =
        static_cast<std::size_t>(pictureWidth) * static_cast<std::size_t>(pictureHeight);
    for (std::size_t i = 0; i < count; ++i) {
      pixel[i] |= 0xFF000000u;
    }
  }
  if (small != nullptr) {
    DeleteDC(small);
  }
  if (wholeBitmap != nullptr) {
    DeleteObject(wholeBitmap);
  }
  if (whole != nullptr) {
    DeleteDC(whole);
  }
  ReleaseDC(nullptr, screen);
  if (!drawn && picture != nullptr) {
    DeleteObject(picture);
    picture = nullptr;
  }
  return picture;
}

}  // namespace kamdol::toolkit::win32

namespace kamdol::toolkit {

// Windows hands the program its command line whole, through GetCommandLineW: argv is not
// used, as the C runtime splits it by other rules.
std::unique_ptr<Backend> makePlatformBackend(int, char**, std::string*) {
  return std::make_unique<win32::Win32Backend>();
}

}  // namespace kamdol::toolkit
