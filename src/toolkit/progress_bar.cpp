#include "kamdol/toolkit/progress_bar.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kamdol::toolkit {

ProgressBar::ProgressBar(int min, int max, int position) : min_(min), max_(max), position_(min) {
  if (max < min) {
    throw std::invalid_argument("progress bar: maximum below minimum");
  }
  position_ = std::clamp(position, min_, max_);
}

void ProgressBar::setMax(int max) {
  if (max < min_) {
    throw std::invalid_argument("progress bar: maximum below minimum");
  }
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

void ProgressBar::changed() {
  if (onChanged) {
    onChanged();
  }
}

}  // namespace kamdol::toolkit
