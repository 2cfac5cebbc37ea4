// makePlatformBackend() for the build whose backend is the null one (the dry run): there
// is no display, so the window shows itself on standard output, one line per caption and
// per message box, and the loop runs on the real clock.
#include <iostream>

#include "kamdol/toolkit/command_line.h"
#include "kamdol/toolkit/null/null_backend.h"

namespace kamdol::toolkit {

std::unique_ptr<Backend> makePlatformBackend(int argc, char** argv, std::string*) {
  auto backend = std::make_unique<null::NullBackend>(argumentsFromArgv(argc, argv));
  // Flushed line by line: whoever reads the output sees each change as it happens.
  backend->onCaption = [](const std::string& caption) {
    std::cout << "caption: " << caption << std::endl;
  };
  auto* recorded = backend.get();
  backend->whileMessageIsUp = [recorded] {
    std::cout << "message: " << recorded->messages().back().text << std::endl;
  };
  return backend;
}

}  // namespace kamdol::toolkit
