#include "kamdol/toolkit/layout.h"

#include <algorithm>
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

Point centredOnDesktop(int desktopWidth, int desktopHeight, int windowWidth, int windowHeight) {
  return {std::max(0, (desktopWidth - windowWidth) / 2),
          std::max(0, (desktopHeight - windowHeight) / 2)};
}

}  // namespace kamdol::toolkit
