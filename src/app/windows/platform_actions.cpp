#include "platform_actions.h"

#include "kamdol/actions/win32/win32_actions.h"
#include "kamdol/actions/win32/win32_keep_awake.h"

namespace kamdol::app {

std::unique_ptr<actions::SystemActions> makeSystemActions(toolkit::Backend&) {
  return actions::makeWin32Actions();
}

std::unique_ptr<actions::KeepAwake> makeKeepAwake(toolkit::Backend&) {
  return actions::makeWin32KeepAwake();
}

}  // namespace kamdol::app
