// One tick of the countdown and the time shown in the window title.
#pragma once

#include <concepts>
#include <string>

namespace kamdol::countdown {

// Every title the program writes starts with this.
inline constexpr const char* kCaptionPrefix = "K a m d o l ... ";

// "K a m d o l ... あと だいたい 9.7秒" for 97 tenths left (UTF-8). No padding: 5 tenths
// read "0.5", 4999 read "499.9".
std::string timeCaption(int tenths);

// The remaining time is the counter's position in tenths of a second; the counter clamps
// its position to its range, so a step below 0 leaves it at 0.
template <class Counter>
concept TenthsCounter = requires(Counter& c, int delta) {
  c.stepBy(delta);
  { c.position() } -> std::convertible_to<int>;
};

struct TickOutcome {
  std::string caption;
  bool expired = false;  // the time is up: stop the timer and shut down
};

// Takes one tenth off the counter and tells what the title now reads.
template <TenthsCounter Counter>
TickOutcome tick(Counter& counter) {
  counter.stepBy(-1);
  const int left = counter.position();
  return {timeCaption(left), left == 0};
}

}  // namespace kamdol::countdown
