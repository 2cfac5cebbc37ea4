#include "kamdol/toolkit/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace kamdol::toolkit {

int mulDiv(int value, int numerator, int denominator) {
  if (denominator == 0) {
    return value;
  }
  const std::int64_t product = std::int64_t{value} * numerator;
  const std::int64_t half = std::abs(std::int64_t{denominator}) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const std::int64_t magnitude = (std::abs(product) + half) / std::abs(std::int64_t{denominator});
  return static_cast<int>(negative ? -magnitude : magnitude);
}

int fontHeightForDpi(int height, int dpi) {
  return mulDiv(height, dpi, kLayoutDpi);
}

int scaleForText(int value, int textHeight) {
  return mulDiv(value, textHeight, kLayoutTextHeight);
}

Bounds scaleForText(const Bounds& bounds, int textHeight) {
  return {scaleForText(bounds.left, textHeight), scaleForText(bounds.top, textHeight),
          scaleForText(bounds.width, textHeight), scaleForText(bounds.height, textHeight)};
}

Bounds ScaledGeometry::place(const Control& control) const {
  return scaleForText(control.bounds(), textHeight);
}

int desktopDpi(const ScreenResolution& resolution) {
  double dpi = kLayoutDpi;
  // NaN, infinities and absurd values (a screen that says it is 0 mm wide) count as unsaid.
  const auto consider = [&dpi](double value) {
    if (std::isfinite(value) && value > dpi && value < 100 * kLayoutDpi) {
      dpi = value;
    }
  };
  consider(resolution.fontDpi);
  // NOTE: a screen's resolution is as often measured (a display's size as it reports it;
  // Xvfb's default of 100 dpi) as chosen, so it counts in the steps of 25% that desktops
  // scale by, a measurement a few dots per inch above a step counting as that step.
  if (std::isfinite(resolution.screenDpi) && resolution.screenDpi > 0) {
    constexpr double kStep = kLayoutDpi / 4.0;
    consider(std::floor(resolution.screenDpi / kStep + 0.25) * kStep);
  }
  consider(resolution.scaleFactor * kLayoutDpi);
  return static_cast<int>(std::lround(dpi));
}

Point centredOnDesktop(int desktopWidth, int desktopHeight, int windowWidth, int windowHeight) {
  return {std::max(0, (desktopWidth - windowWidth) / 2),
          std::max(0, (desktopHeight - windowHeight) / 2)};
}

}  // namespace kamdol::toolkit
