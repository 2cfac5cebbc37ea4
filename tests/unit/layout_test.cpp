#include "kamdol/toolkit/layout.h"

#include <gtest/gtest.h>

namespace kamdol::toolkit {
namespace {

TEST(LayoutTest, MulDivRoundsHalvesAwayFromZero) {
  EXPECT_EQ(mulDiv(500, 13, 12), 542);  // 541.67
  EXPECT_EQ(mulDiv(70, 15, 12), 88);    // 87.5
  EXPECT_EQ(mulDiv(-70, 15, 12), -88);
  EXPECT_EQ(mulDiv(2147483647, 2, 2), 2147483647) << "no overflow in between";
  EXPECT_EQ(mulDiv(5, 1, 0), 5);
}

TEST(LayoutTest, FontFollowsTheScreenAndTheLayoutFollowsTheFont) {
  EXPECT_EQ(fontHeightForDpi(12, 96), 12);
  EXPECT_EQ(fontHeightForDpi(12, 120), 15);
  EXPECT_EQ(fontHeightForDpi(12, 144), 18);
  EXPECT_EQ(scaleForText(Bounds{16, 8, 70, 25}, 12), (Bounds{16, 8, 70, 25}));
  EXPECT_EQ(scaleForText(Bounds{16, 8, 70, 25}, 15), (Bounds{20, 10, 88, 31}));
  EXPECT_EQ(scaleForText(500, 16), 667);
}

TEST(LayoutTest, CentresOnTheWholeDesktopButNeverOffIt) {
  EXPECT_EQ(centredOnDesktop(1280, 800, 506, 66), (Point{387, 367}));
  EXPECT_EQ(centredOnDesktop(3840, 1080, 500, 40), (Point{1670, 520}));
  EXPECT_EQ(centredOnDesktop(400, 30, 500, 40), (Point{0, 0}));
}

}  // namespace
}  // namespace kamdol::toolkit
