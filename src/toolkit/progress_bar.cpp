#include "kamdol/toolkit/progress_bar.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace kamdol::toolkit {

namespace {

void checkRange(int min, int max) {
  if (max < min) {
    throw std::invalid_argument("progress bar: maximum below minimum");
  }
}

}  // namespace

// A progress bar is never a tab stop: only the arrow keys reach it.
ProgressBar::ProgressBar(Layout layout)
    : Control(ControlKind::kProgressBar, std::move(layout.name), layout.bounds, layout.tabOrder,
              false),
      min_(layout.min),
      max_(layout.max),
      position_(layout.min) {
  checkRange(min_, max_);
  position_ = std::clamp(layout.position, min_, max_);
}

void ProgressBar::setMax(int max) {
  checkRange(min_, max);
  max_ = max;
  position_ = std::min(position_, max_);
  changed();
}

void ProgressBar::setPosition(int position) {
  position_ = std::clamp(position, min_, max_);
  changed();
}

void ProgressBar::stepBy(int delta) {
  const std::int64_t target = std::int64_t{position_} + delta;
  position_ = static_cast<int>(std::clamp<std::int64_t>(target, min_, max_));
  changed();
}

ProgressBar::Drawn ProgressBar::drawn() const {
  if (max_ > min_) {
    return {min_, max_, position_};
  }
  // One step wide, with the position at the empty end.
  if (min_ < INT_MAX) {
    return {min_, min_ + 1, min_};
  }
  return {min_ - 1, min_, min_ - 1};
}

}  // namespace kamdol::toolkit
