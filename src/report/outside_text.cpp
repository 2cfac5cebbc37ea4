#include "kamdol/report/outside_text.h"

#include <cstddef>
#include <cstdint>

namespace kamdol::report {

namespace {

void appendEscaped(std::string& line, unsigned char byte) {
  line += '\\';
  line += static_cast<char>('0' + ((byte >> 6) & 7));
  line += static_cast<char>('0' + ((byte >> 3) & 7));
  line += static_cast<char>('0' + (byte & 7));
}

bool isContinuation(unsigned char byte) {
  return (byte & 0xc0) == 0x80;
}

// The length of the valid UTF-8 sequence at the start of `text`, and its code point; 0 when
// it starts with a byte that begins no valid sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF).
std::size_t sequenceAt(std::string_view text, std::uint32_t& codePoint) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t smallest = 0;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    smallest = 0x80;
    codePoint = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    smallest = 0x800;
    codePoint = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    smallest = 0x10000;
    codePoint = lead & 0x07u;
  } else {
    return 0;  // a continuation byte, an overlong lead (c0, c1) or one past U+10FFFF
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (!isContinuation(byte)) {
      return 0;
    }
    codePoint = (codePoint << 6) | (byte & 0x3fu);
  }
  if (codePoint < smallest || codePoint > 0x10ffff ||
      (codePoint >= 0xd800 && codePoint <= 0xdfff)) {
    return 0;
  }
  return length;
}

// Code points that can end or split a line, or steer a terminal.
bool isControlOrSeparator(std::uint32_t codePoint) {
  return codePoint < 0x20 || (codePoint >= 0x7f && codePoint <= 0x9f) || codePoint == 0x2028 ||
         codePoint == 0x2029;
}

}  // namespace

void appendOutsideText(std::string& line, std::string_view text) {
  line.reserve(line.size() + text.size());
  while (!text.empty()) {
    std::uint32_t codePoint = 0;
    const std::size_t length = sequenceAt(text, codePoint);
    if (length == 0) {
      // Only the first byte: what follows may well start a valid sequence.
      appendEscaped(line, static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    if (isControlOrSeparator(codePoint) || codePoint == '\\') {
      for (std::size_t i = 0; i < length; ++i) {
        appendEscaped(line, static_cast<unsigned char>(text[i]));
      }
    } else {
      line.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
}

std::string outsideText(std::string_view text) {
  std::string line;
  appendOutsideText(line, text);
  return line;
}

}  // namespace kamdol::report
