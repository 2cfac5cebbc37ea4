#include "kamdol/toolkit/command_line.h"

namespace kamdol::toolkit {

std::vector<std::string> argumentsFromArgv(int argc, const char* const* argv) {
  std::vector<std::string> args;
  if (argc <= 0 || argv == nullptr) {
    return args;
  }
  // The program path keeps its place even if empty, so it is never mistaken for an option.
  args.emplace_back(argv[0] != nullptr ? argv[0] : "");
  for (int i = 1; i < argc; ++i) {
    if (argv[i] != nullptr && argv[i][0] != '\0') {
      args.emplace_back(argv[i]);
    }
  }
  return args;
}

}  // namespace kamdol::toolkit
