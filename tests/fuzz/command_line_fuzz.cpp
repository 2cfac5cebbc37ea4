// Splits arbitrary lines, as bytes and as UTF-16, and checks what every split must satisfy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kamdol/countdown/launch_options.h"
#include "kamdol/toolkit/command_line.h"

namespace {

template <class CharT>
void check(std::basic_string_view<CharT> line) {
  const auto args = kamdol::toolkit::splitCommandLine(line);
  std::size_t total = 0;
  for (const auto& arg : args) {
    if (arg.empty()) {
      std::abort();  // splitting never yields an empty argument
    }
    for (const CharT c : arg) {
      if (c == CharT{} || c == static_cast<CharT>('"')) {
        std::abort();  // quotes are dropped and a NUL ends the line
      }
    }
    total += arg.size();
  }
  if (total > line.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    wide.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  check(std::u16string_view(wide));
  const auto options =
      kamdol::countdown::readLaunchOptions(kamdol::toolkit::splitCommandLine(bytes));
  if (options.waitSeconds < 0 || options.waitSeconds > 500) {
    std::abort();
  }
  return 0;
}
