#include "platform_actions.h"

#include "kamdol/actions/win32/win32_actions.h"
#include "kamdol/actions/win32/win32_keep_awake.h"

namespace kamdol::app {

Platform makePlatform(int argc, char** argv, std::string* problem) {
  auto backend = toolkit::makePlatformBackend(argc, argv, problem);
  if (backend == nullptr) {
    return {};
  }
  return {std::move(backend), actions::makeWin32Actions(), actions::makeWin32KeepAwake()};
}

}  // namespace kamdol::app
