#include "kamdol/countdown/integer_text.h"

#include <cstddef>

namespace kamdol::countdown {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<std::int32_t> readHex(std::string_view digits) {
  if (digits.empty()) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  int significant = 0;
  for (const char c : digits) {
    const int d = hexDigit(c);
    if (d < 0) {
      return std::nullopt;
    }
    if (significant > 0 || d != 0) {
      if (++significant > 8) {
        return std::nullopt;
      }
    }
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return static_cast<std::int32_t>(value);
}

std::optional<std::int32_t> readDecimal(std::string_view digits, bool negative) {
  if (digits.empty()) {
    return std::nullopt;
  }
  // Accumulate the magnitude in 64 bits; ten digits past leading zeros cannot overflow it.
  constexpr std::int64_t kLimitPositive = 2147483647;
  const std::int64_t limit = negative ? kLimitPositive + 1 : kLimitPositive;
  std::int64_t magnitude = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > limit) {
      return std::nullopt;
    }
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace

std::optional<std::int32_t> readInteger(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') {
    ++pos;
  }
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  const std::string_view rest = text.substr(pos);
  if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
    return readHex(rest.substr(1));
  }
  if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
    return readHex(rest.substr(2));
  }
  return readDecimal(rest, negative);
}

}  // namespace kamdol::countdown
