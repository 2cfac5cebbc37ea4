// makePlatformBackend() for the build whose backend is the null one (the dry run): there
// is no display, so the window shows itself on standard output, one line per caption and
// per message box.
#include <iostream>

#include "kamdol/toolkit/command_line.h"
#include "kamdol/toolkit/null/null_backend.h"

namespace kamdol::toolkit {

namespace null {

std::unique_ptr<NullBackend> makeNullBackend(int argc, char** argv) {
  return std::make_unique<NullBackend>(argumentsFromArgv(argc, argv), std::cout);
}

}  // namespace null

std::unique_ptr<Backend> makePlatformBackend(int argc, char** argv, std::string*) {
  return null::makeNullBackend(argc, argv);
}

}  // namespace kamdol::toolkit
