#include "kamdol/actions/linux/trash_report.h"

namespace kamdol::actions::trash {

std::string failureLine(std::string_view path, std::string_view reason) {
  std::string line = "cannot empty trash: ";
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
