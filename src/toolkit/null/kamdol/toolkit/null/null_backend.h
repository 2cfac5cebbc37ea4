// The null backend: the toolkit without a display. It is the unit tests' backend, the
// dry-run build's, the headless event loop of the integration tests, and the template for
// a new backend. It implements every entry point of backend.h:
//
//   arguments()          the ones it was constructed with
//   setTitle()           recorded: title()
//   createPeer()         NullFormPeer: records the captions, the focus, the show steps,
//                        whether it is kept on top and close(); each caption also goes
//                        to onCaption
//   createTimerDriver()  a wake-up on this backend's loop
//   showApplication()    nothing: there is no taskbar
//   messageBox()         recorded: messages(); whileMessageIsUp stands for the time the
//                        user takes before pressing OK
//   run()                runs the loop until the main form closes (0), or until nothing
//                        is left that could close it (1)
//   createFdWatch()      a descriptor watched by poll() from the loop (POSIX only)
//
// and, in place of a user at a screen, pressKey(), click() and closeBox() on the main form.
//
// The loop keeps one-shot wake-ups (the timers' and callAfter()'s) and descriptor watches.
// On the real clock it sleeps in poll() until a watched descriptor is ready or the next
// wake-up is due. On the manual clock time stands still until the caller moves it with
// advance() or runLateAt(); run() then only runs what is due at that time and returns,
// and the caller is the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kamdol/actions/fd_watch.h"
#include "kamdol/toolkit/backend.h"
#include "kamdol/toolkit/form.h"

namespace kamdol::toolkit::null {

class NullBackend;

enum class ClockKind { kReal, kManual };

// A form's window that only remembers what it was asked to show.
class NullFormPeer : public FormPeer {
 public:
  NullFormPeer(Form& form, NullBackend& backend);
  ~NullFormPeer() override;
  NullFormPeer(const NullFormPeer&) = delete;
  NullFormPeer& operator=(const NullFormPeer&) = delete;

  void captionChanged() override;
  void controlChanged(Control&) override {}
  void focusChanged(Control* control) override { focused_ = control; }
  void centre() override { steps_.push_back("centre"); }
  void show() override { steps_.push_back("show"); }
  void setKeptOnTop(bool onTop) override { keptOnTop_ = onTop; }
  void close() override { closed_ = true; }
  void* nativeHandle() override { return this; }

  Form& form() { return form_; }
  // Every caption the form has had since its window was created, oldest first.
  const std::vector<std::string>& captions() const { return captions_; }
  Control* focused() const { return focused_; }
  // The show steps asked for ("centre", "show"), in order.
  const std::vector<std::string>& steps() const { return steps_; }
  // Whether an always-on-top window would stay above others now: false while a message
  // box is up.
  bool keptOnTop() const { return keptOnTop_; }
  // Whether the window was closed, by the form or by closeBox().
  bool closed() const { return closed_; }
  void closedNatively() { closed_ = true; }

 private:
  Form& form_;
  NullBackend& backend_;
  std::vector<std::string> captions_;
  Control* focused_ = nullptr;
  std::vector<std::string> steps_;
  bool keptOnTop_ = true;
  bool closed_ = false;
};

// One descriptor watch on the backend's loop, with FdWatch's one-shot contract.
class NullFdWatch final : public actions::FdWatch {
 public:
  explicit NullFdWatch(NullBackend& backend);
  ~NullFdWatch() override;
  NullFdWatch(const NullFdWatch&) = delete;
  NullFdWatch& operator=(const NullFdWatch&) = delete;

  void watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
             std::function<void()> ready) override;
  void unwatch() override;
  bool armed() const { return static_cast<bool>(ready_); }

 private:
  friend class NullBackend;

  NullBackend& backend_;
  int fd_ = -1;
  short events_ = 0;
  std::optional<Clock::time_point> deadline_;
  std::function<void()> ready_;
  std::uint64_t generation_ = 0;  // counts watch() calls, so a stale readiness is dropped
};

class NullBackend : public Backend {
 public:
  struct Message {
    std::string title;
    std::string text;
  };

  explicit NullBackend(std::vector<std::string> arguments = {}, ClockKind clock = ClockKind::kReal);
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
  std::unique_ptr<actions::FdWatch> createFdWatch() override { return makeWatch(); }

  // What a screen would show.
  const std::string& title() const { return title_; }
  const std::vector<Message>& messages() const { return messages_; }
  // The first form's window; null before it exists and after it is gone.
  NullFormPeer* mainPeer() const { return mainPeer_; }
  std::function<void(const std::string& caption)> onCaption;
  std::function<void()> whileMessageIsUp;

  // What a user would do, on the main form.
  bool pressKey(const KeyEvent& event);
  void click(Button& button);
  // The system closes the window (its close box, the end of the session).
  void closeBox();

  // The loop.
  Clock::time_point now() const;
  // Manual clock: moves time on by `by`, running each wake-up on the way at the time it is
  // due, as a loop that is never late would. Descriptors are not looked at.
  void advance(Clock::duration by);
  // Manual clock: the loop was busy until `when`; runs what fell due meanwhile, late.
  void runLateAt(Clock::time_point when);
  // The earliest wake-up or watch timeout, if any.
  std::optional<Clock::time_point> nextWakeUp() const;
  // Runs `work` once from the loop, `delay` from now. Wake-ups due at the same time run in
  // the order they were armed.
  void callAfter(Clock::duration delay, std::function<void()> work);
  // Waits until a watch is ready, a wake-up is due or `maxWait` has passed, then runs what
  // is ready and due. Returns false, without waiting, when there is nothing to wait for
  // and no `maxWait`.
  bool runOnce(std::optional<Clock::duration> maxWait = std::nullopt);
  // Runs until nothing is watched and no wake-up is left.
  void runUntilIdle();
  bool watching() const;
  bool hasWakeUps() const { return !alarms_.empty(); }
  std::unique_ptr<NullFdWatch> makeWatch() { return std::make_unique<NullFdWatch>(*this); }

 private:
  friend class NullFormPeer;
  friend class NullFdWatch;
  friend class NullTimerDriver;

  struct Alarm {
    Clock::time_point due;
    std::uint64_t order;  // when it was armed, for alarms due at the same time
    std::function<void()> work;
  };

  std::uint64_t newId() { return nextId_++; }
  void setAlarm(std::uint64_t id, Clock::duration delay, std::function<void()> work);
  void cancelAlarm(std::uint64_t id) { alarms_.erase(id); }
  // Runs the watches whose timeout has passed and the alarms due now, in due order. An
  // alarm armed meanwhile for now waits for the next round, so nothing starves the rest.
  void runDue();

  std::vector<std::string> arguments_;
  ClockKind clock_;
  Clock::time_point manualNow_{};
  std::string title_;
  std::vector<Message> messages_;
  NullFormPeer* mainPeer_ = nullptr;
  std::uint64_t nextId_ = 1;
  std::uint64_t nextOrder_ = 1;
  std::map<std::uint64_t, Alarm> alarms_;
  std::vector<NullFdWatch*> watches_;  // the live ones, armed or not
};

}  // namespace kamdol::toolkit::null
