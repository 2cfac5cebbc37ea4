// A timer backend driven by hand: time moves only when a test advances it.
#pragma once

#include <optional>

#include "kamdol/toolkit/timer.h"

namespace kamdol::fakes {

class ManualTimerDriver : public toolkit::TimerDriver {
 public:
  explicit ManualTimerDriver(toolkit::Timer* timer = nullptr) : timer_(timer) {}

  toolkit::Clock::time_point now() const override { return now_; }
  void arm(toolkit::Clock::duration delay) override { wakeUp_ = now_ + delay; }
  void disarm() override { wakeUp_.reset(); }

  bool armed() const { return wakeUp_.has_value(); }
  std::optional<toolkit::Clock::time_point> wakeUp() const { return wakeUp_; }

  void attach(toolkit::Timer& timer) {
    timer_ = &timer;
    timer.setDriver(this);
  }

  // Moves the clock to `when`, delivering each wake-up that falls due on the way, the way
  // an event loop that is never late would.
  void runUntil(toolkit::Clock::time_point when) {
    while (wakeUp_ && *wakeUp_ <= when) {
      now_ = *wakeUp_;
      wakeUp_.reset();
      timer_->fire();
    }
    now_ = when;
  }
  void advance(toolkit::Clock::duration by) { runUntil(now_ + by); }

  // Delivers the pending wake-up late, at `when`, as a busy event loop would.
  void fireLateAt(toolkit::Clock::time_point when) {
    now_ = when;
    wakeUp_.reset();
    timer_->fire();
  }

 private:
  toolkit::Clock::time_point now_{};
  std::optional<toolkit::Clock::time_point> wakeUp_;
  toolkit::Timer* timer_ = nullptr;
};

}  // namespace kamdol::fakes
