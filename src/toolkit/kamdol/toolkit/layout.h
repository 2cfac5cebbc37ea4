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

// What a desktop says about the resolution of the screen a window stands on, each way it
// may say so. They are ways of saying one thing, how many pixels show what a 96-dpi screen
// shows in one, not factors on top of each other: a desktop at 200% that sets the font
// resolution to 192 and also asks its programs for a scale factor of 2 means 2x, not 4x.
struct ScreenResolution {
  // The resolution given to fonts (X11's Xft.dpi); 0 for none.
  double fontDpi = 0;
  // The screen's own, from its size in pixels and in millimetres; 0 when unknown. Counted
  // in steps of 24 dpi (25%), a value up to 6 dpi above a step as that step.
  double screenDpi = 0;
  // A scale factor asked of the toolkit; 1 for none.
  double scaleFactor = 1;
};

// The resolution a form's stored layout is scaled to on that screen: the largest of the
// three, and never below the layout's own 96 dpi, as on Windows, whose screens start there
// (a screen size guessed wrongly, or a font resolution left at a lower default, must not
// shrink the window below its stored size). Whole dots per inch, rounded to the nearest.
int desktopDpi(const ScreenResolution& resolution);

// Where a window of the given outer size stands centred on a desktop of the given size
// (all monitors together), never left of or above its origin.
Point centredOnDesktop(int desktopWidth, int desktopHeight, int windowWidth, int windowHeight);

}  // namespace kamdol::toolkit
