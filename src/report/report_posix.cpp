// report.h on Linux: the line goes to standard error.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kamdol/report/report.h"

namespace kamdol::report {

void failure(std::string_view line) {
  std::string text(kLineStart);
  text += line;
  text += '\n';
  // One write per line, so that nothing else written to standard error lands inside it.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void fatal(std::string_view line) {
  failure(line);
  std::exit(1);
}

}  // namespace kamdol::report
