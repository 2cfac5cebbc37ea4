// What a backend provides: the native side of the application, its forms and timers.
//
// The portable classes call down through these interfaces; a backend calls back up only
// through Form (keyDown, focusMovedTo, shown), Timer::fire and the controls' state, so
// every rule stays on the portable side and a backend merely mirrors and translates.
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
// controls and menu when it builds it.
class FormPeer {
 public:
  virtual ~FormPeer() = default;
  virtual void captionChanged() = 0;
  virtual void controlChanged(Control& control) = 0;
  virtual void focusChanged(Control* control) = 0;
  virtual void close() = 0;
  virtual void* nativeHandle() = 0;
};

// A file descriptor watched by the event loop, for a client that must never block it (the
// system bus on Linux). onReady runs from the loop when the descriptor is ready for what was
// asked or the deadline has passed; the watch then stays as it is until set again.
class IoWatch {
 public:
  virtual ~IoWatch() = default;
  virtual void set(int fd, bool readable, bool writable,
                   std::optional<Clock::time_point> deadline) = 0;
  virtual void clear() = 0;
  std::function<void()> onReady;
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
  // A modal message with one OK button; returns when the user has dismissed it.
  virtual void messageBox(const std::string& title, const std::string& text) = 0;
  // Shows `mainForm` and runs the event loop until it closes; returns the exit code.
  virtual int run(Form& mainForm) = 0;
  // Null where the platform has no descriptors to watch.
  virtual std::unique_ptr<IoWatch> createIoWatch() { return nullptr; }
};

// The backend this build was made with (Qt on Linux, Win32 on Windows), or null when no
// window can be shown here (no display to talk to); `problem`, when given, then says why in
// a few words. The arguments are the program's own: the backend reads the launch options
// from them as they are and takes no options of its own from them.
std::unique_ptr<Backend> makePlatformBackend(int argc, char** argv, std::string* problem = nullptr);

}  // namespace kamdol::toolkit
