// A horizontal progress bar: a position kept within a range.
#pragma once

#include <functional>

namespace kamdol::toolkit {

class ProgressBar {
 public:
  ProgressBar(int min, int max, int position);

  int min() const { return min_; }
  int max() const { return max_; }
  int position() const { return position_; }

  // A maximum below the minimum is refused with std::invalid_argument, and nothing changes.
  // A position beyond the new maximum is pulled back to it.
  void setMax(int max);
  // Positions outside the range are clamped to it.
  void setPosition(int position);
  // Moves the position by `delta`, clamped to the range (no overflow at the limits).
  void stepBy(int delta);

  // Called after any change of range or position, for a backend to redraw.
  std::function<void()> onChanged;

 private:
  void changed();

  int min_;
  int max_;
  int position_;
};

}  // namespace kamdol::toolkit
