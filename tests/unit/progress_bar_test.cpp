#include "kamdol/toolkit/progress_bar.h"

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <stdexcept>

namespace kamdol::toolkit {

void PrintTo(const ProgressBar::Drawn& d, std::ostream* os) {
  *os << d.min << ".." << d.max << " at " << d.position;
}

namespace {

ProgressBar::Layout layout(int min, int max, int position) {
  return {.name = "bar", .bounds = {}, .tabOrder = 0, .min = min, .max = max, .position = position};
}

TEST(ProgressBarTest, KeepsThePositionWithinTheRange) {
  ProgressBar bar(layout(0, 500, 500));
  bar.stepBy(1);
  EXPECT_EQ(bar.position(), 500);
  bar.setPosition(-3);
  EXPECT_EQ(bar.position(), 0);
  bar.stepBy(-1);
  EXPECT_EQ(bar.position(), 0);
  bar.setPosition(700);
  EXPECT_EQ(bar.position(), 500);
  bar.setMax(100);
  EXPECT_EQ(bar.position(), 100) << "a smaller maximum pulls the position back";
  bar.setMax(0);
  EXPECT_EQ(bar.position(), 0);
}

TEST(ProgressBarTest, StepsAtTheIntegerLimitsDoNotOverflow) {
  ProgressBar bar(layout(0, INT_MAX, INT_MAX));
  bar.stepBy(INT_MAX);
  EXPECT_EQ(bar.position(), INT_MAX);
  bar.setPosition(0);
  bar.stepBy(INT_MIN);
  EXPECT_EQ(bar.position(), 0);
}

TEST(ProgressBarTest, RefusesAMaximumBelowTheMinimum) {
  ProgressBar bar(layout(0, 500, 250));
  EXPECT_THROW(bar.setMax(-1), std::invalid_argument);
  EXPECT_EQ(bar.max(), 500);
  EXPECT_EQ(bar.position(), 250);
  EXPECT_THROW(ProgressBar(layout(0, -10, 0)), std::invalid_argument);
}

TEST(ProgressBarTest, ReportsEveryChange) {
  ProgressBar bar(layout(0, 10, 10));
  int changes = 0;
  bar.onChanged = [&] { ++changes; };
  bar.setMax(5);
  bar.setPosition(3);
  bar.stepBy(-1);
  EXPECT_EQ(changes, 3);
}

// What the backends draw: a native bar shows an empty range as busy, or not at all.
TEST(ProgressBarTest, AnEmptyRangeIsDrawnAsAnEmptyBar) {
  using Drawn = ProgressBar::Drawn;
  const struct {
    ProgressBar::Layout layout;
    Drawn drawn;
  } cases[] = {
      {layout(0, 300, 299), {0, 300, 299}},
      {layout(0, 1, 1), {0, 1, 1}},
      {layout(0, 0, 0), {0, 1, 0}},
      {layout(7, 7, 7), {7, 8, 7}},
      {layout(INT_MAX, INT_MAX, INT_MAX), {INT_MAX - 1, INT_MAX, INT_MAX - 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ProgressBar(c.layout).drawn(), c.drawn)
        << c.layout.min << ".." << c.layout.max << " at " << c.layout.position;
  }
  ProgressBar bar(layout(0, 500, 500));
  bar.setMax(0);  // a count of 0 seconds
  EXPECT_EQ(bar.drawn(), (Drawn{0, 1, 0}));
}

}  // namespace
}  // namespace kamdol::toolkit
