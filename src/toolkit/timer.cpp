/*
 * Runs a repeating timer on a driver armed anew for each wake-up, counting from the last due time
 * so that small delays do not add up.
 */
#include "kamdol/toolkit/timer.h"

namespace kamdol::toolkit {

void Timer::setInterval(int intervalMs) {
  if (intervalMs == interval_) {
    return;
  }
  interval_ = intervalMs;
  if (interval_ > 0) {
    start();
  } else if (driver_ != nullptr) {
    driver_->disarm();
  }
  if (onIntervalChanged) {
    onIntervalChanged();
  }
}

void Timer::setDriver(TimerDriver* driver) {
  if (driver_ != nullptr) {
    driver_->disarm();
  }
  driver_ = driver;
  if (interval_ > 0) {
    start();
  }
}

void Timer::start() {
  if (driver_ == nullptr) {
    return;
  }
  due_ = driver_->now() + period();
  driver_->arm(period());
}

void Timer::fire() {
  if (interval_ <= 0 || driver_ == nullptr) {
    return;  // a wake-up that raced with a stop
  }
  const auto now = driver_->now();
  auto next = due_ + period();
  // Due at 1000 with a period of 100: woken at 1030, next stays 1100; woken at 1250, it becomes
  // 1350.
  if (next <= now) {
    next = now + period();  // more than an interval late: no catch-up burst
  }
  due_ = next;
  driver_->arm(next - now);
  // Called after arming, so a callback that sets the interval to 0 still disarms the driver.
  if (onTimer) {
    onTimer();
  }
}

}  // namespace kamdol::toolkit
