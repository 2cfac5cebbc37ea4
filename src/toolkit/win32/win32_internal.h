// The Win32 backend's pieces, shared among its files and its tests only: windows.h stays
// out of every other header of the program.
//
//   win32_text.cpp     the command line as UTF-8 arguments, and failFatally()
//   win32_keys.cpp     key messages as the portable side's KeyEvent
//   win32_form.cpp     Win32FormPeer: the native window of a form and its controls
//   win32_timer.cpp    TimerWindow and Win32TimerDriver: single-shot wake-ups for Timer
//   win32_backend.cpp  Win32Backend: the application window, the message loop, message boxes
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>
#include <imm.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kamdol/report/win32_report.h"
#include "kamdol/toolkit/backend.h"
#include "kamdol/toolkit/form.h"
#include "kamdol/toolkit/keys.h"
#include "kamdol/toolkit/layout.h"

namespace kamdol::toolkit::win32 {

// Text between the portable side (UTF-8) and the Unicode Win32 API (UTF-16).
using report::win32::toUtf8;
using report::win32::toWide;

// A raw command line (GetCommandLineW's) split by the program's own rules, each argument
// in UTF-8, the program path first.
std::vector<std::string> argumentsOf(std::wstring_view commandLine);

struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};
// The modifiers as they were when the message being handled was posted.
Modifiers heldModifiers();

// WM_KEYDOWN or WM_SYSKEYDOWN as the form's keyboard rules see it; nothing for any other
// message and for keys the rules do not name (those go on to Windows untouched).
std::optional<KeyEvent> keyEventOf(const MSG& msg, Modifiers held);

// Alt with a letter or digit that no button took: DefWindowProc would look it up as a
// menu mnemonic and, finding no menu, beep.
bool isUnusedAccessChar(const MSG& msg);

// The executable's icon (resource 1), or the system's application icon without one.
HICON applicationIcon();

// "<call> failed: <the system's text for error>", on one line.
using report::win32::failureText;
// For a failure that leaves the program without a window to work in (the window classes,
// the windows, the timer): report::fatal with the call and GetLastError()'s text, shown in
// a message box, then the process ends with exit code 1.
[[noreturn]] void failFatally(const wchar_t* call);

// A picture of `window` as it stands, scaled down to fit within maxWidth × maxHeight with
// its proportions kept: a 32-bit, opaque, top-down DIB section for DWM. Null on failure;
// the caller deletes it.
HBITMAP pictureOf(HWND window, int maxWidth, int maxHeight);

// The native window of a form: a fixed-size, captioned top-level window owned by the
// application window, with a progress bar and push buttons as children. Created hidden.
class Win32FormPeer : public FormPeer {
 public:
  // `main`: closing this window ends the message loop.
  Win32FormPeer(Form& form, HWND owner, bool main);
  ~Win32FormPeer() override;
  Win32FormPeer(const Win32FormPeer&) = delete;
  Win32FormPeer& operator=(const Win32FormPeer&) = delete;

  void captionChanged() override;
  void controlChanged(Control& control) override;
  void focusChanged(Control* control) override;
  void centre() override;
  void show() override;
  void setKeptOnTop(bool onTop) override;
  void restore() override;
  void close() override;
  void* nativeHandle() override { return hwnd_; }

  // Runs the form's keyboard rules on a message from the loop, before it is translated and
  // dispatched; true when the message was used up.
  bool preTranslate(const MSG& msg);

  HWND hwnd() const { return hwnd_; }
  HWND controlWindow(const Control* control) const;
  // The peer whose window is `hwnd` or holds it; null for windows of no form.
  static Win32FormPeer* owning(HWND hwnd);

 private:
  static ATOM windowClass();
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK controlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  // Each control's window, placed and captioned for a screen of `dpi` dots per inch.
  void createControls(UINT dpi);
  // Font, client size and control places for a screen of `dpi` dots per inch; with
  // `topLeft`, the window moves there in the same SetWindowPos that sizes it. Without
  // `placeControls`, the controls keep where they are (createControls placed them).
  void layOut(UINT dpi, const POINT* topLeft = nullptr, bool placeControls = true);
  static SIZE outerSize(const ScaledGeometry& geometry, DWORD style, DWORD exStyle, UINT dpi);
  void mirror(Control& control);
  Control* controlOf(HWND hwnd) const;

  struct Child {
    Control* control;
    HWND hwnd;
    WNDPROC original;  // the control's own procedure, which controlProc passes messages on to
  };

  Form& form_;
  bool main_;
  HWND hwnd_ = nullptr;
  HFONT font_ = nullptr;
  std::vector<Child> children_;  // in the form's component order
};

// The timers' wake-ups: WM_TIMER messages on a window of the caller's (the application
// window), which hands each to fired(). Each driver has its own timer id on it.
class TimerWindow {
 public:
  explicit TimerWindow(HWND hwnd) : hwnd_(hwnd) {}
  TimerWindow(const TimerWindow&) = delete;
  TimerWindow& operator=(const TimerWindow&) = delete;

  std::unique_ptr<TimerDriver> createDriver(Timer& timer);
  // For a WM_TIMER of the window; false for a timer id none of the drivers has.
  bool fired(UINT_PTR id);

 private:
  friend class Win32TimerDriver;

  HWND hwnd_;
  UINT_PTR nextId_ = 1;
  std::map<UINT_PTR, Timer*> timers_;  // the live drivers' timers, by timer id
};

class Win32TimerDriver : public TimerDriver {
 public:
  Win32TimerDriver(TimerWindow& window, Timer& timer);
  ~Win32TimerDriver() override;
  Win32TimerDriver(const Win32TimerDriver&) = delete;
  Win32TimerDriver& operator=(const Win32TimerDriver&) = delete;

  Clock::time_point now() const override { return Clock::now(); }
  void arm(Clock::duration delay) override;
  void disarm() override;

 private:
  TimerWindow& window_;
  UINT_PTR id_;
};

class Win32Backend : public Backend {
 public:
  Win32Backend();
  ~Win32Backend() override;
  Win32Backend(const Win32Backend&) = delete;
  Win32Backend& operator=(const Win32Backend&) = delete;

  std::vector<std::string> arguments() override;
  void setTitle(const std::string& title) override;
  std::unique_ptr<FormPeer> createPeer(Form& form) override;
  std::unique_ptr<TimerDriver> createTimerDriver(Timer& timer) override;
  void showApplication() override;
  void messageBox(const std::string& title, const std::string& text) override;
  int run(Form& mainForm) override;

  // One message from the loop: the form's keyboard rules first, then Windows'. False once
  // the main window is gone: the program is over, and nothing queued behind (a timer's
  // tick, say) may run any more.
  bool process(const MSG& msg);
  // The zero-size window that carries the application's title on the taskbar and owns the
  // forms' windows.
  HWND applicationWindow() const { return appWindow_; }

 private:
  static LRESULT CALLBACK appWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

  HWND appWindow_ = nullptr;
  // By handle, not by peer: the application tears its peers down before the backend.
  HWND mainWindow_ = nullptr;
  std::unique_ptr<TimerWindow> timers_;
};

}  // namespace kamdol::toolkit::win32
