#include "kamdol/actions/linux/trash_report.h"

#include <iostream>

namespace kamdol::actions::trash {

ErrorSink stderrSink() {
  return [](std::string_view line) {
    std::string text(line);
    text += '\n';
    // One write per line, so lines from the two halves of a failure cannot interleave.
    std::cerr.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cerr.flush();
  };
}

std::string failureLine(std::string_view path, std::string_view reason) {
  std::string line = "kamdol: cannot empty trash: ";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      line += '\\';
      line += static_cast<char>('0' + ((byte >> 6) & 7));
      line += static_cast<char>('0' + ((byte >> 3) & 7));
      line += static_cast<char>('0' + (byte & 7));
    } else {
      line += c;
    }
  }
  line += ": ";
  line += reason;
  return line;
}

}  // namespace kamdol::actions::trash
