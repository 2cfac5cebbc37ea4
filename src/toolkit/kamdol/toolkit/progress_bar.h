// A horizontal, smooth progress bar: a position kept within a range.
#pragma once

#include <string>

#include "kamdol/toolkit/control.h"

namespace kamdol::toolkit {

class ProgressBar : public Control {
 public:
  struct Layout {
    std::string name;
    Bounds bounds;
    int tabOrder = 0;
    int min = 0;
    int max = 100;
    int position = 0;
  };
  explicit ProgressBar(Layout layout);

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

  // What a backend draws: always a range of at least one step with the position inside.
  // An empty range (minimum = maximum, a count of 0) is drawn as an empty bar, where a
  // native bar would show a busy animation (Qt) or refuse the range (Windows).
  struct Drawn {
    int min = 0;
    int max = 0;
    int position = 0;
    friend bool operator==(const Drawn&, const Drawn&) = default;
  };
  Drawn drawn() const;

 private:
  int min_;
  int max_;
  int position_;
};

}  // namespace kamdol::toolkit
