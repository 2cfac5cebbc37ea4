#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qt_internal.h"

namespace kamdol::toolkit::qt {
namespace {

// QT_SCREEN_SCALE_FACTORS names a screen's factor by its place in Qt's list of screens or by
// its name; a screen it does not name, or names with no number, has none from it.
TEST(QtScaleTest, ScreenScaleFactorsByPlaceOrByName) {
  const struct {
    const char* factors;
    const char* name;
    int index;
    std::optional<double> factor;
  } cases[] = {
      {"2", "DP-1", 0, 2.0},
      {"1;2", "DP-1", 1, 2.0},
      {"1;2", "DP-1", 0, 1.0},
      {"1;2", "DP-1", 2, std::nullopt},
      {"HDMI-1=1;DP-1=1.5", "DP-1", 0, 1.5},
      {"HDMI-1=1;DP-1=1.5", "DP-2", 0, std::nullopt},
      {"DP-1=x", "DP-1", 0, std::nullopt},
      {"2x", "DP-1", 0, std::nullopt},
      {"-2", "DP-1", 0, std::nullopt},
      {"", "DP-1", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screenScaleFactor(c.factors, c.name, c.index), c.factor)
        << c.factors << " for " << c.name << " at " << c.index;
  }
}

}  // namespace
}  // namespace kamdol::toolkit::qt
