#include "kamdol/toolkit/progress_bar.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace kamdol::toolkit {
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

}  // namespace
}  // namespace kamdol::toolkit
