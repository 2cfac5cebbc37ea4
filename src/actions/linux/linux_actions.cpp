// Implements LinuxActions: forwards to SessionManagerClient and to TrashChild.
#include "kamdol/actions/linux/linux_actions.h"

#include <utility>

namespace kamdol::actions {

LinuxActions::LinuxActions(loop::FdWatch& busWatch, loop::FdWatch& sessionWatch,
                           loop::FdWatch& trashWatch, TrashChild::Work emptier,
                           std::chrono::milliseconds stallTimeout, const report::Sink& failures,
                           std::chrono::milliseconds totalBound, bool sessionBus)
    : logind_(busWatch, failures),
      session_(sessionWatch, logind_, failures, SessionManagerBounds{}, sessionBus),
      trash_(trashWatch, std::move(emptier), stallTimeout, failures, totalBound) {}

void LinuxActions::emptyTrash(OwnerWindow, std::function<void()> done) {
  trash_.start(std::move(done));
}

void LinuxActions::abandonEmptying() {
  trash_.abandon();
}

void LinuxActions::shutdown() {
  session_.shutdown();
}

void LinuxActions::restart() {
  session_.restart();
}

std::unique_ptr<SystemActions> makeLinuxActions(loop::FdWatch& busWatch,
                                                loop::FdWatch& sessionWatch,
                                                loop::FdWatch& trashWatch, TrashChild::Work emptier,
                                                std::chrono::milliseconds stallTimeout,
                                                bool sessionBus) {
  return std::make_unique<LinuxActions>(busWatch, sessionWatch, trashWatch, std::move(emptier),
                                        stallTimeout, report::failure, TrashChild::kTotalBound,
                                        sessionBus);
}

}  // namespace kamdol::actions
