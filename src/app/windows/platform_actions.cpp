#include "platform_actions.h"

#include "kamdol/actions/win32/win32_actions.h"

namespace kamdol::app {

std::unique_ptr<actions::SystemActions> makeSystemActions(toolkit::Backend&) {
  return actions::makeWin32Actions();
}

}  // namespace kamdol::app
