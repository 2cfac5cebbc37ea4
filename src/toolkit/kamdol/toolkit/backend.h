// What a backend provides: the native side of the application, its forms and timers.
//
// Every rule lives on the portable side; a backend only mirrors the portable state into
// native windows and turns native events into calls on the portable objects. These are
// all the entry points between the two, one line each.
//
// Down: the portable part calls the backend.
//   Backend::arguments            the command line as UTF-8 arguments, the program path first
//   Backend::setTitle             the application's title (taskbar, message boxes)
//   Backend::createPeer           a hidden native window for a form, built from its layout
//   Backend::createTimerDriver    a clock and a single-shot wake-up for a timer
//   Backend::showApplication      what the application shows before its main form
//   Backend::messageBox           a modal message with one OK button
//   Backend::run                  the event loop, until the main form closes
//   FormPeer::captionChanged      mirror Form::caption
//   FormPeer::controlChanged      mirror a control's state (Button::caption, ProgressBar::drawn)
//   FormPeer::focusChanged        give the native focus to a control
//   FormPeer::centre              place the hidden window centred on the desktop
//   FormPeer::show                put the window on screen and make it active
//   FormPeer::setKeptOnTop        let an always-on-top window stay above others, or not
//   FormPeer::restore             bring a displaced window back, above the others, active
//   FormPeer::close               close the window
//   FormPeer::nativeHandle        the window's handle, for the system's own dialogs
//   TimerDriver::now/arm/disarm   the timer's clock and wake-up
//
// Up: the backend calls the portable part.
//   Form::keyDown                 a key pressed in the window; false: let the system have it
//   Form::focusMovedTo            the native focus moved (a click, the system restoring it)
//   Form::buttonClicked           a button was pressed natively (a mouse click)
//   Form::closedNatively          the system is closing the window (close box, Alt+F4)
//   Form::sessionEndQueried       may the program end with the session? (the answer to give)
//   Form::sessionEnded            the session is ending: the program ends
//   Form::displacedNatively       the system minimised, shaded, lowered... the window anyway
//   Timer::fire                   a wake-up armed through TimerDriver::arm has come
// and reads, to build and mirror: Form::layout, caption, controls, focused, menu and
// scaledGeometry; Control::kind, name, tabStop; Button::caption; ProgressBar::drawn.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kamdol/toolkit/control.h"
#include "kamdol/toolkit/timer.h"

namespace kamdol::toolkit {

class Form;

// The native window of one form. Created hidden; the backend reads the form's layout,
// controls and menu when it builds it. Form::show and Application::messageBox call the
// steps in their order; a peer carries out each one as it is asked.
class FormPeer {
 public:
  virtual ~FormPeer() = default;
  virtual void captionChanged() = 0;
  virtual void controlChanged(Control& control) = 0;
  // Null: no control of the form has the focus.
  virtual void focusChanged(Control* control) = 0;
  // Places the still hidden window centred on the desktop (all monitors together) by its
  // outer size, frame included, never left of or above the desktop.
  virtual void centre() = 0;
  // Puts the window on screen and makes it the active one.
  virtual void show() = 0;
  // Called for a form whose layout keeps it on top only: false while a message box is up,
  // so that the message is not hidden behind it, true again afterwards.
  virtual void setKeptOnTop(bool onTop) = 0;
  // Puts a displaced window (minimised, shaded, below, fullscreen, maximised, off a
  // workspace) back on screen as it was shown, above the others, and makes it the active one.
  virtual void restore() = 0;
  virtual void close() = 0;
  virtual void* nativeHandle() = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // The command line as arguments, the program path first, in UTF-8.
  virtual std::vector<std::string> arguments() = 0;
  // The application's title, shown in the taskbar and on message boxes.
  virtual void setTitle(const std::string& title) = 0;
  virtual std::unique_ptr<FormPeer> createPeer(Form& form) = 0;
  virtual std::unique_ptr<TimerDriver> createTimerDriver(Timer& timer) = 0;
  // Shows what the application itself has on screen, before its main form is shown
  // (Windows: the taskbar's window); nothing where there is none.
  virtual void showApplication() = 0;
  // A modal message with one OK button; returns when the user has dismissed it.
  virtual void messageBox(const std::string& title, const std::string& text) = 0;
  // Runs the event loop until `mainForm`, already shown, closes; returns the exit code.
  // Where the platform's actions need the loop to watch a descriptor (Linux), a backend
  // offers that through a header of its own (kamdol/toolkit/qt/qt_fd_watch.h), not here.
  virtual int run(Form& mainForm) = 0;
};

// The backend this build was made with (Qt on Linux, Win32 on Windows), or null when no
// window can be shown here (no display to talk to); `problem`, when given, then says why in
// a few words. The arguments are the program's own: the backend reads the launch options
// from them as they are and takes no options of its own from them.
std::unique_ptr<Backend> makePlatformBackend(int argc, char** argv, std::string* problem = nullptr);

}  // namespace kamdol::toolkit
