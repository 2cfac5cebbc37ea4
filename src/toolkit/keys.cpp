#include "kamdol/toolkit/keys.h"

namespace kamdol::toolkit {

namespace {

// Where the access key stands in `caption`, or npos.
std::string_view::size_type accessKeyPosition(std::string_view caption) {
  for (std::string_view::size_type i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] == '&') {
      if (caption[i + 1] != '&') {
        return i + 1;
      }
      ++i;  // "&&" is a literal ampersand
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<char> accessKeyOf(std::string_view caption) {
  const auto pos = accessKeyPosition(caption);
  if (pos == std::string_view::npos) {
    return std::nullopt;
  }
  const char c = caption[pos];
  if (c >= 'a' && c <= 'z') {
    return static_cast<char>(c - 'a' + 'A');
  }
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return c;
  }
  return std::nullopt;
}

}  // namespace kamdol::toolkit
