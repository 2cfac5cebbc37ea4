// Reads arbitrary text as an integer; a decimal reading must agree with the value printed
// back, and nothing may crash or overflow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kamdol/countdown/integer_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = kamdol::countdown::readInteger(text);
  if (value) {
    // Whatever read as a number reads the same once printed in decimal.
    if (kamdol::countdown::readInteger(std::to_string(*value)) != value) {
      std::abort();
    }
  }
  return 0;
}
