#include "kamdol/countdown/launch_options.h"

#include "kamdol/countdown/integer_text.h"

namespace kamdol::countdown {

namespace {

bool isSwitch(std::string_view arg) {
  return arg == "T" || arg == "t";
}

}  // namespace

LaunchOptions readLaunchOptions(std::string_view first, std::string_view second) {
  LaunchOptions options;
  options.trashClearFlag = isSwitch(first) || isSwitch(second);
  auto seconds = readInteger(first);
  if (!seconds) {
    seconds = readInteger(second);
  }
  options.waitSeconds = seconds.value_or(kDefaultSeconds);
  if (options.waitSeconds > kMaxSeconds || options.waitSeconds < 0) {
    options.waitSeconds = kDefaultSeconds;
  }
  return options;
}

LaunchOptions readLaunchOptions(const std::vector<std::string>& args) {
  const auto arg = [&](std::size_t i) -> std::string_view {
    return i < args.size() ? std::string_view(args[i]) : std::string_view();
  };
  return readLaunchOptions(arg(1), arg(2));
}

}  // namespace kamdol::countdown
