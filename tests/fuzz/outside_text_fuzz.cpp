// Escapes arbitrary bytes as outside text and checks what every report line must satisfy:
// no control or separator gets through, the result is valid UTF-8, and undoing the \ooo
// escapes gives the bytes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kamdol/report/outside_text.h"

namespace {

// The code point of the valid UTF-8 sequence at `at`, which moves past it; aborts on an
// invalid one.
std::uint32_t decodeAt(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
  if ((lead >= 0x80 && lead < 0xc2) || lead > 0xf4 || at + length > text.size()) {
    std::abort();
  }
  std::uint32_t codePoint = length == 1 ? lead : lead & (0x7fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[at + i]);
    if ((byte & 0xc0) != 0x80) {
      std::abort();
    }
    codePoint = (codePoint << 6) | (byte & 0x3fu);
  }
  static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (codePoint < kSmallest[length] || codePoint > 0x10ffff ||
      (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
    std::abort();
  }
  at += length;
  return codePoint;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string line = kamdol::report::outsideText(input);
  std::string back;
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t start = at;
    const std::uint32_t codePoint = decodeAt(line, at);
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f) || codePoint == 0x2028 ||
        codePoint == 0x2029) {
      std::abort();  // a control or separator reached the line
    }
    if (codePoint != '\\') {
      back.append(line, start, at - start);
      continue;
    }
    // Every backslash starts one escape of one byte.
    if (at + 3 > line.size()) {
      std::abort();
    }
    int value = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      const char digit = line[at + i];
      if (digit < '0' || digit > '7') {
        std::abort();
      }
      value = value * 8 + (digit - '0');
    }
    if (value > 0xff) {
      std::abort();
    }
    back += static_cast<char>(value);
    at += 3;
  }
  if (back != input) {
    std::abort();  // the escapes do not give the bytes back
  }
  return 0;
}
