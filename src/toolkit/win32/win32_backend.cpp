// Win32Backend: the application window, the message loop with the forms' keyboard rules
// in front of Windows' own, and the message box.
//
// NOTE: the loop does not use IsDialogMessage. The dialog manager gives Escape, Enter, Tab
// and the arrows meanings of its own (IDCANCEL, the default button...); here every key
// the form's rules name goes to Form::keyDown, and only the rest reaches Windows.
#include "win32_internal.h"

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
  RegisterClassExW(&description);
  // Of zero size, so never seen but on the taskbar, where it carries the application's
  // title while the main window's own title counts down: a window it owns gets no taskbar
  // button of its own.
  appWindow_ = CreateWindowExW(0, kApplicationClass, L"", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0,
                               0, 0, nullptr, nullptr, instance, nullptr);
  SetWindowLongPtrW(appWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));

  timers_ = std::make_unique<TimerWindow>();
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

void Win32Backend::messageBox(const std::string& title, const std::string& text) {
  // Owned by the main window, which takes no input while the message is up. Windows
  // centres a message box on the screen, not on its owner.
  Win32FormPeer* main = Win32FormPeer::owning(mainWindow_);
  if (main != nullptr) {
    // NOTE: Wine (8.0) keeps an owned window on top when its owner lies right below it in
    // the z-order; the zero-size owner may stand anywhere, so it goes to the bottom first.
    SetWindowPos(appWindow_, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    main->setKeptOnTop(false);  // the always-on-top window must not hide the message
  }
  MessageBoxW(main != nullptr ? main->hwnd() : nullptr, toWide(text).c_str(), toWide(title).c_str(),
              MB_OK);
  if (Win32FormPeer* after = Win32FormPeer::owning(mainWindow_)) {
    after->setKeptOnTop(true);
  }
}

void Win32Backend::show(Form& mainForm) {
  ShowWindow(appWindow_, SW_SHOWNOACTIVATE);
  static_cast<Win32FormPeer*>(mainForm.peer())->show();
}

int Win32Backend::run(Form& mainForm) {
  show(mainForm);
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
    case WM_QUERYENDSESSION:
      return TRUE;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace kamdol::toolkit::win32

namespace kamdol::toolkit {

// Windows hands the program its command line whole, through GetCommandLineW: argv is not
// used, as the C runtime splits it by other rules.
std::unique_ptr<Backend> makePlatformBackend(int, char**, std::string*) {
  return std::make_unique<win32::Win32Backend>();
}

}  // namespace kamdol::toolkit
