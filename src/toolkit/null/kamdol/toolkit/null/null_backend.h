// The null backend: the toolkit without a display, the dry-run build's platform and the
// template for a new backend. Its window is a line of text: each caption and each message
// box is written to the output stream it is given. It implements every entry point of
// backend.h:
//
//   arguments()          the ones it was constructed with
//   setTitle()           kept for the message boxes
//   createPeer()         NullFormPeer: writes "caption: <text>" for every caption
//   createTimerDriver()  a wake-up on this backend's loop
//   showApplication()    nothing: there is no taskbar
//   messageBox()         writes "message: <text>"; nobody is there to take time over it
//   run()                runs the loop until the main form closes (0), or until nothing
//                        is left that could close it (1)
//
// and, on Linux, a descriptor watched by poll() from the loop (null_fd_watch.h),
// beside what a system does to a program without a screen: callAfter() runs work from the
// loop later, endSession() closes the main window as the end of a session would.
//
// The loop keeps one-shot wake-ups (the timers', callAfter()'s and the watches' timeouts)
// and descriptor watches, and sleeps in poll() until a watched descriptor is ready or the
// next wake-up is due.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "kamdol/toolkit/backend.h"
#include "kamdol/toolkit/form.h"
#include "kamdol/toolkit/null/null_schedule.h"

namespace kamdol::toolkit::null {

class NullFdWatch;
class NullFormPeer;
struct Watched;

class NullBackend : public Backend {
 public:
  // Captions and messages go to `out`, which must outlive the backend, a line each.
  NullBackend(std::vector<std::string> arguments, std::ostream& out);
  ~NullBackend() override;
  NullBackend(const NullBackend&) = delete;
  NullBackend& operator=(const NullBackend&) = delete;

  std::vector<std::string> arguments() override { return arguments_; }
  void setTitle(const std::string& title) override { title_ = title; }
  std::unique_ptr<FormPeer> createPeer(Form& form) override;
  std::unique_ptr<TimerDriver> createTimerDriver(Timer& timer) override;
  void showApplication() override {}
  void messageBox(const std::string& title, const std::string& text) override;
  int run(Form& mainForm) override;

  // Runs `work` once from the loop, `delay` from now. Wake-ups due at the same time run in
  // the order they were armed.
  void callAfter(Clock::duration delay, std::function<void()> work);
  // The system closes the main window (the end of the session); nothing once it is closed.
  void endSession();

  // One round of the loop, what run() repeats: waits until a watch is ready, a wake-up is
  // due or `maxWait` has passed, then runs what is ready and due. Returns false, without
  // waiting, when there is nothing to wait for and no `maxWait`.
  bool runOnce(std::optional<Clock::duration> maxWait = std::nullopt);

 private:
  friend class NullFdWatch;
  friend class NullFormPeer;

  // A watch's life on the loop (null_fd_watch_posix.cpp).
  void addWatch(Watched& watched);
  void removeWatch(Watched& watched);
  void arm(Watched& watched, int fd, short pollEvents,
           std::optional<std::chrono::microseconds> timeout, std::function<void()> ready);
  void drop(Watched& watched);
  // Runs `ready` if the watch is still the one armed as `generation`. One-shot: disarmed
  // before the call, which usually arms the next watch.
  void fire(Watched& watched, std::uint64_t generation);

  std::vector<std::string> arguments_;
  std::ostream& out_;
  std::string title_;
  NullFormPeer* mainPeer_ = nullptr;  // the first form's window, while it exists
  Schedule schedule_;
  std::vector<Watched*> watches_;  // the live ones, armed or not
};

// The dry-run build's platform backend (makePlatformBackend), typed: captions and messages
// go to standard output, flushed line by line.
std::unique_ptr<NullBackend> makeNullBackend(int argc, char** argv);

}  // namespace kamdol::toolkit::null
