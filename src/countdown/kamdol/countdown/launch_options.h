// The two launch options: a count of seconds and the switch T.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kamdol::countdown {

inline constexpr std::int32_t kDefaultSeconds = 10;
inline constexpr std::int32_t kMaxSeconds = 500;

struct LaunchOptions {
  std::int32_t waitSeconds = kDefaultSeconds;
  bool trashClearFlag = false;
};

// Reads the first two arguments after the program path (an absent one is empty):
//  - the switch is on when either argument is exactly "T" or "t";
//  - the count is the first argument read as an integer, else the second, else 10;
//  - a count above 500 becomes 10 (not 500, and the other argument is not consulted).
// A negative count also becomes 10: it could only mean a mistyped option, and must never
// start a shutdown at once.
LaunchOptions readLaunchOptions(std::string_view first, std::string_view second);

// The same from a whole argument list, the program path first; arguments past the
// second are ignored.
LaunchOptions readLaunchOptions(const std::vector<std::string>& args);

}  // namespace kamdol::countdown
