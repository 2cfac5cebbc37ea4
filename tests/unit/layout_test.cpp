#include "kamdol/toolkit/layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "kamdol/toolkit/button.h"
#include "kamdol/toolkit/form.h"

namespace kamdol::toolkit {

void PrintTo(const ScaledGeometry& g, std::ostream* os) {
  *os << "text " << g.textHeight << ", client " << g.clientWidth << " x " << g.clientHeight;
}

void PrintTo(const Bounds& b, std::ostream* os) {
  *os << "(" << b.left << ", " << b.top << ") " << b.width << " x " << b.height;
}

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

// The ways a desktop tells a screen's resolution are one signal said several times: the
// largest wins, they never multiply, and nothing takes the window below 96 dpi.
TEST(LayoutTest, TheDesktopsResolutionIsTheLargestItSaysNeverBelow96) {
  const struct {
    const char* what;
    ScreenResolution said;
    int dpi;
  } cases[] = {
      {"nothing said", {}, 96},
      {"Xft.dpi 192", {.fontDpi = 192}, 192},
      {"the X screen at 191.7", {.screenDpi = 191.7}, 192},
      {"the X screen at 143.9", {.screenDpi = 143.9}, 144},
      {"the X screen at 149, just above a step", {.screenDpi = 149}, 144},
      {"the X screen at 115, near the next step", {.screenDpi = 115}, 120},
      {"Xvfb's default 100 dpi is 1x", {.screenDpi = 100}, 96},
      {"a measured 108 dpi is 1x", {.screenDpi = 108}, 96},
      {"QT_SCALE_FACTOR=2", {.scaleFactor = 2}, 192},
      {"QT_SCALE_FACTOR=1.5", {.scaleFactor = 1.5}, 144},
      {"Xft.dpi 192 and QT_SCALE_FACTOR=2 agree: 2x, not 4x",
       {.fontDpi = 192, .scaleFactor = 2},
       192},
      {"all three at 2x", {.fontDpi = 192, .screenDpi = 192, .scaleFactor = 2}, 192},
      {"they disagree: the largest", {.fontDpi = 144, .screenDpi = 96, .scaleFactor = 2}, 192},
      {"Xft.dpi 144 over a 96-dpi screen", {.fontDpi = 144, .screenDpi = 96}, 144},
      {"a low font resolution does not shrink it", {.fontDpi = 72}, 96},
      {"a scale factor below 1 does not either", {.scaleFactor = 0.5}, 96},
      {"a screen of 0 mm says nothing", {.screenDpi = INFINITY}, 96},
      {"nor a NaN", {.screenDpi = NAN, .scaleFactor = NAN}, 96},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktopDpi(c.said), c.dpi) << c.what;
  }
}

// The stored layout on screens of other resolutions, as both backends lay it out: the
// font's height follows the screen, and everything else follows the font.
TEST(LayoutTest, TheFormScalesItsLayoutByTheScreensResolution) {
  Form::Layout layout;
  layout.clientWidth = 500;
  layout.clientHeight = 40;
  layout.font.height = 12;
  Form form(layout);
  Button button({.name = "b", .bounds = {16, 8, 70, 25}, .tabOrder = 0, .caption = "b"});
  form.add(button);
  const struct {
    int dpi;
    ScaledGeometry geometry;
    Bounds button;
  } cases[] = {
      {96, {12, 500, 40}, {16, 8, 70, 25}},
      {120, {15, 625, 50}, {20, 10, 88, 31}},
      {144, {18, 750, 60}, {24, 12, 105, 38}},
      {192, {24, 1000, 80}, {32, 16, 140, 50}},
      // 11.5 pixels of text round to 12, and the layout with them: not 479 × 38
      {92, {12, 500, 40}, {16, 8, 70, 25}},
      {72, {9, 375, 30}, {12, 6, 53, 19}},
  };
  for (const auto& c : cases) {
    const ScaledGeometry geometry = form.scaledGeometry(c.dpi);
    EXPECT_EQ(geometry, c.geometry) << c.dpi << " dpi";
    EXPECT_EQ(geometry.place(button), c.button) << c.dpi << " dpi";
  }
}

}  // namespace
}  // namespace kamdol::toolkit
