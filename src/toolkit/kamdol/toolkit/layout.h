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

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Where a window of the given outer size stands centred on a desktop of the given size
// (all monitors together), never left of or above its origin.
Point centredOnDesktop(int desktopWidth, int desktopHeight, int windowWidth, int windowHeight);

}  // namespace kamdol::toolkit
