#include <chrono>

#include "qt_internal.h"

namespace kamdol::toolkit::qt {

QtTimerDriver::QtTimerDriver(Timer& timer) {
  qtimer_.setSingleShot(true);
  // Coarse timers may be 5% late on every tick; the schedule needs each wake-up on time.
  qtimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&qtimer_, &QTimer::timeout, [&timer] { timer.fire(); });
}

void QtTimerDriver::arm(Clock::duration delay) {
  // Rounded up: a wake-up a fraction early would only have to wait again.
  qtimer_.start(std::chrono::ceil<std::chrono::milliseconds>(delay));
}

}  // namespace kamdol::toolkit::qt
