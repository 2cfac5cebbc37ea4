// A backend for the unit tests: the null backend's schedule on a clock that moves only when
// the test moves it, and windows that write down what they are asked to show. The test is
// the loop and the user: advance() or runLateAt() move time, pressKey(), click() and
// closeBox() stand for the user at the main form.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kamdol/toolkit/backend.h"
#include "kamdol/toolkit/form.h"
#include "kamdol/toolkit/null/null_schedule.h"

namespace kamdol::testing {

using toolkit::Clock;

class RecordingBackend;

// A form's window that only remembers what it was asked to show.
class RecordingPeer : public toolkit::FormPeer {
 public:
  RecordingPeer(toolkit::Form& form, RecordingBackend& backend);
  ~RecordingPeer() override;
  RecordingPeer(const RecordingPeer&) = delete;
  RecordingPeer& operator=(const RecordingPeer&) = delete;

  void captionChanged() override { captions_.push_back(form_.caption()); }
  void controlChanged(toolkit::Control&) override {}
  void focusChanged(toolkit::Control* control) override { focused_ = control; }
  void centre() override { steps_.push_back("centre"); }
  void show() override { steps_.push_back("show"); }
  void setKeptOnTop(bool onTop) override { keptOnTop_ = onTop; }
  void restore() override { steps_.push_back("restore"); }
  void close() override { closed_ = true; }
  void* nativeHandle() override { return this; }

  toolkit::Form& form() { return form_; }
  // Every caption the form has had since its window was created, oldest first.
  const std::vector<std::string>& captions() const { return captions_; }
  toolkit::Control* focused() const { return focused_; }
  // The show steps asked for ("centre", "show", "restore"), in order.
  const std::vector<std::string>& steps() const { return steps_; }
  // Whether an always-on-top window would stay above others now: false while a message
  // box is up.
  bool keptOnTop() const { return keptOnTop_; }
  // Whether the window was closed, by the form or by closeBox().
  bool closed() const { return closed_; }
  void closedNatively() { closed_ = true; }

 private:
  toolkit::Form& form_;
  RecordingBackend& backend_;
  std::vector<std::string> captions_;
  toolkit::Control* focused_ = nullptr;
  std::vector<std::string> steps_;
  bool keptOnTop_ = true;
  bool closed_ = false;
};

class RecordingBackend : public toolkit::Backend {
 public:
  struct Message {
    std::string title;
    std::string text;
  };

  explicit RecordingBackend(std::vector<std::string> arguments = {});
  ~RecordingBackend() override;
  RecordingBackend(const RecordingBackend&) = delete;
  RecordingBackend& operator=(const RecordingBackend&) = delete;

  std::vector<std::string> arguments() override { return arguments_; }
  void setTitle(const std::string& title) override { title_ = title; }
  std::unique_ptr<toolkit::FormPeer> createPeer(toolkit::Form& form) override;
  std::unique_ptr<toolkit::TimerDriver> createTimerDriver(toolkit::Timer& timer) override;
  void showApplication() override {}
  void messageBox(const std::string& title, const std::string& text) override;
  // Runs what is due now and returns: the test is the loop.
  int run(toolkit::Form& mainForm) override;

  // What a screen would show.
  const std::string& title() const { return title_; }
  const std::vector<Message>& messages() const { return messages_; }
  // The first form's window; null before it exists and after it is gone.
  RecordingPeer* mainPeer() const { return mainPeer_; }
  // Stands for the time the user takes before pressing OK.
  std::function<void()> whileMessageIsUp;

  // What a user would do, on the main form.
  bool pressKey(const toolkit::KeyEvent& event);
  void click(toolkit::Button& button);
  // The system closes the window (its close box, the end of the session).
  void closeBox();

  // The clock.
  Clock::time_point now() const { return now_; }
  // Moves time on by `by`, running each wake-up on the way at the time it is due, as a
  // loop that is never late would.
  void advance(Clock::duration by);
  // The loop was busy until `when`; runs what fell due meanwhile, late.
  void runLateAt(Clock::time_point when);
  // The earliest wake-up, if any.
  std::optional<Clock::time_point> nextWakeUp() const { return schedule_.next(); }
  // Runs `work` once from the loop, `delay` from now.
  void callAfter(Clock::duration delay, std::function<void()> work);

 private:
  friend class RecordingPeer;
  friend class ManualTimerDriver;

  std::vector<std::string> arguments_;
  Clock::time_point now_{};
  std::string title_;
  std::vector<Message> messages_;
  RecordingPeer* mainPeer_ = nullptr;
  toolkit::null::Schedule schedule_;
};

}  // namespace kamdol::testing
