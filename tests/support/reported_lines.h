// What the code under test reported through a report::Sink, kept as the user would read
// each line (report::kLineStart first). It stands wherever a sink is taken, so a test
// passes it as it would pass report::failure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kamdol/report/report.h"

namespace kamdol::testing {

class ReportedLines {
 public:
  report::Sink sink() {
    return [this](std::string_view line) {
      lines.push_back(std::string(report::kLineStart) + std::string(line));
    };
  }
  // NOLINTNEXTLINE(google-explicit-constructor): stands where a sink is taken
  operator report::Sink() { return sink(); }

  // Every line with its line end, in the order reported: what standard error would show.
  std::string str() const {
    std::string text;
    for (const std::string& line : lines) {
      text += line;
      text += '\n';
    }
    return text;
  }

  std::vector<std::string> lines;
};

}  // namespace kamdol::testing
