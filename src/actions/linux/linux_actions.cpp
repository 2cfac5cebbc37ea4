// Implements LinuxActions: forwards to LogindClient and to the injected trash emptier.
#include "kamdol/actions/linux/linux_actions.h"

#include <utility>

namespace kamdol::actions {

LinuxActions::LinuxActions(FdWatch& watch, std::function<void()> emptyTrash, std::ostream& errors)
    : logind_(watch, errors), emptyTrash_(std::move(emptyTrash)) {}

void LinuxActions::emptyTrash(OwnerWindow) {
  if (emptyTrash_) {
    emptyTrash_();
  }
}

void LinuxActions::shutdown() {
  logind_.powerOff();
}

void LinuxActions::restart() {
  logind_.reboot();
}

std::unique_ptr<SystemActions> makeLinuxActions(FdWatch& watch, std::function<void()> emptyTrash) {
  return std::make_unique<LinuxActions>(watch, std::move(emptyTrash));
}

}  // namespace kamdol::actions
