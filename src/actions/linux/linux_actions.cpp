// Implements LinuxActions: forwards to LogindClient and to TrashChild.
#include "kamdol/actions/linux/linux_actions.h"

#include <utility>

namespace kamdol::actions {

LinuxActions::LinuxActions(FdWatch& busWatch, FdWatch& trashWatch, TrashChild::Work emptier,
                           std::chrono::milliseconds stallTimeout, std::ostream& errors)
    : logind_(busWatch, errors), trash_(trashWatch, std::move(emptier), stallTimeout, errors) {}

void LinuxActions::emptyTrash(OwnerWindow, std::function<void()> done) {
  trash_.start(std::move(done));
}

void LinuxActions::abandonEmptying() {
  trash_.abandon();
}

void LinuxActions::shutdown() {
  logind_.powerOff();
}

void LinuxActions::restart() {
  logind_.reboot();
}

std::unique_ptr<SystemActions> makeLinuxActions(FdWatch& busWatch, FdWatch& trashWatch,
                                                TrashChild::Work emptier,
                                                std::chrono::milliseconds stallTimeout) {
  return std::make_unique<LinuxActions>(busWatch, trashWatch, std::move(emptier), stallTimeout);
}

}  // namespace kamdol::actions
