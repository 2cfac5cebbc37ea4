// Reading a whole string as a signed 32-bit integer.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kamdol::countdown {

// Accepted: leading blanks (the blank character only, not tabs), an optional '+' or '-',
// then either decimal digits (a leading 0 does not mean octal) within -2147483648 to
// 2147483647, or a hexadecimal number introduced by "$", "x", "X", "0x" or "0X" with at
// most eight significant digits of either case, taken as a 32-bit two's-complement
// pattern (so "$FFFFFFFF" is -1); a sign in front of a hexadecimal form has no effect.
// Anything after the number, a trailing blank included, makes the whole reading fail.
std::optional<std::int32_t> readInteger(std::string_view text);

}  // namespace kamdol::countdown
