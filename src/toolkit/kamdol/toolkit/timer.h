// A repeating timer whose ticks keep to a schedule on a monotonic clock.
//
// Its interval is its only state: 0 means stopped; setting another value (re)starts it
// with a full period; setting the value it already has changes nothing. Each tick is due
// one interval after the previous one was due, not after it was handled, so lateness does
// not add up over a long run; a tick that comes more than an interval late is not followed
// by a burst of catch-up ticks: the schedule starts afresh from it.
//
// A backend supplies the clock and a single-shot wake-up through TimerDriver and calls
// fire() when the wake-up comes.
#pragma once

#include <chrono>
#include <functional>

namespace kamdol::toolkit {

using Clock = std::chrono::steady_clock;

class TimerDriver {
 public:
  virtual ~TimerDriver() = default;
  virtual Clock::time_point now() const = 0;
  // Call Timer::fire() once, `delay` from now, replacing any wake-up armed before.
  virtual void arm(Clock::duration delay) = 0;
  virtual void disarm() = 0;
};

class Timer {
 public:
  explicit Timer(int intervalMs) : interval_(intervalMs) {}
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  int interval() const { return interval_; }
  void setInterval(int intervalMs);

  // Attaches the backend; a timer with an interval starts running from here.
  void setDriver(TimerDriver* driver);
  // The backend's wake-up: schedules the next tick, then calls onTimer.
  void fire();

  std::function<void()> onTimer;
  // Runs after setInterval() has really changed the interval (not for the value it already
  // had), so an owner can follow whether the timer runs without a state of its own.
  std::function<void()> onIntervalChanged;

 private:
  void start();
  Clock::duration period() const { return std::chrono::milliseconds(interval_); }

  int interval_;
  TimerDriver* driver_ = nullptr;
  Clock::time_point due_{};
};

}  // namespace kamdol::toolkit
