#include "kamdol/actions/linux/trash_report.h"

#include "kamdol/report/outside_text.h"

namespace kamdol::actions::trash {

std::string failureLine(std::string_view path, std::string_view reason) {
  std::string line = "cannot empty trash: ";
  report::appendOutsideText(line, path);
  line += ": ";
  line += reason;
  return line;
}

}  // namespace kamdol::actions::trash
