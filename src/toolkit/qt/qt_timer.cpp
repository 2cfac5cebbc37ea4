#include <chrono>

#include "qt_internal.h"

namespace kamdol::toolkit::qt {

QtTimerDriver::QtTimerDriver(Timer& timer) {
  qtimer_.setSingleShot(true);
  // Coarse timers may be 5% late on every tick; the schedule needs each wake-up on time.
  qtimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&qtimer_, &QTimer::timeout, [this, &timer] {
    // NOTE: input comes before a tick, as on Windows, where WM_TIMER waits for every other
    // message. Qt runs a due timer before the X events that reached it meanwhile, so a
    // Cancel pressed while the last tick was overdue would be handled after the shutdown
    // request. An overdue tick first lets what the display server has sent be handled
    // (a round trip to it), then runs, unless the timer was stopped or set again meanwhile
    // (a Close disarms it). A tick on time had no meanwhile: an idle loop handles input as
    // it comes, and the round trip would only cost.
    if (Clock::now() - due_ > kOverdue) {
      const unsigned armedAs = generation_;
      handlePendingInput();
      if (armedAs != generation_) {
        return;
      }
    }
    timer.fire();
  });
}

void QtTimerDriver::arm(Clock::duration delay) {
  ++generation_;
  due_ = Clock::now() + delay;
  // Rounded up: a wake-up a fraction early would only have to wait again.
  qtimer_.start(std::chrono::ceil<std::chrono::milliseconds>(delay));
}

void QtTimerDriver::disarm() {
  ++generation_;
  qtimer_.stop();
}

}  // namespace kamdol::toolkit::qt
