// Sizes and places on screens other than the one the layout was made for.
#pragma once

#include "kamdol/toolkit/control.h"

namespace kamdol::toolkit {

// The screen and font the stored layout's pixels are for.
inline constexpr int kLayoutDpi = 96;
inline constexpr int kLayoutTextHeight = 12;

// value × numerator ÷ denominator, rounded to the nearest integer, halves away from zero.
int mulDiv(int value, int numerator, int denominator);

// The font's character height on a screen of `dpi` dots per inch.
int fontHeightForDpi(int height, int dpi);

// A stored position or size on a screen where the font measures `textHeight` pixels high
// instead of 12.
int scaleForText(int value, int textHeight);
Bounds scaleForText(const Bounds& bounds, int textHeight);

// A form's stored layout on a screen of some resolution. The layout follows the font's
// character height as the designed font measures it (its line is as high as its
// characters, 12 pixels at 96 dpi), so the screen's resolution alone scales it: a
// substitute font drawn to the same character metrics but with a taller line (IPAPGothic's
// is 12.9 pixels at 12) must not stretch the window.
struct ScaledGeometry {
  int textHeight = kLayoutTextHeight;  // the font's character height, in pixels
  int clientWidth = 0;
  int clientHeight = 0;
  // A control's place in the client area.
  Bounds place(const Control& control) const;
  friend bool operator==(const ScaledGeometry&, const ScaledGeometry&) = default;
};

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Where a window of the given outer size stands centred on a desktop of the given size
// (all monitors together), never left of or above its origin.
Point centredOnDesktop(int desktopWidth, int desktopHeight, int windowWidth, int windowHeight);

}  // namespace kamdol::toolkit
