// Single-shot wake-ups for the portable Timer, which keeps the schedule itself.
//
// NOTE: a repeating SetTimer is not used, because its WM_TIMER comes on the system's clock
// tick (15.6 ms by default): at 100 ms about every 109 ms, which would stretch a countdown by
// 9%. Each wake-up is instead armed for the time left to the next due tick, so lateness does
// not add up. https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-settimer
#include <chrono>

#include "win32_internal.h"

namespace kamdol::toolkit::win32 {

std::unique_ptr<TimerDriver> TimerWindow::createDriver(Timer& timer) {
  return std::make_unique<Win32TimerDriver>(*this, timer);
}

bool TimerWindow::fired(UINT_PTR id) {
  const auto it = timers_.find(id);
  // A driver gone since its WM_TIMER was queued has left the map.
  if (it == timers_.end()) {
    return false;
  }
  KillTimer(hwnd_, id);  // single-shot: fire() arms the next one
  it->second->fire();
  return true;
}

Win32TimerDriver::Win32TimerDriver(TimerWindow& window, Timer& timer)
    : window_(window), id_(window.nextId_++) {
  window_.timers_[id_] = &timer;
}

Win32TimerDriver::~Win32TimerDriver() {
  KillTimer(window_.hwnd_, id_);
  window_.timers_.erase(id_);
}

void Win32TimerDriver::arm(Clock::duration delay) {
  // Rounded up: a wake-up a fraction early would only have to wait again.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay).count();
  const auto clamped = ms < USER_TIMER_MINIMUM   ? USER_TIMER_MINIMUM
                       : ms > USER_TIMER_MAXIMUM ? USER_TIMER_MAXIMUM
                                                 : static_cast<UINT>(ms);
  // The same id replaces a wake-up armed before. Without it no tick would ever come, and
  // the countdown would stand still: better to say so and end.
  if (SetTimer(window_.hwnd_, id_, clamped, nullptr) == 0) {
    failFatally(L"SetTimer");
  }
}

void Win32TimerDriver::disarm() {
  KillTimer(window_.hwnd_, id_);
}

}  // namespace kamdol::toolkit::win32
