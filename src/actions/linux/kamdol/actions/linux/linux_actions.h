// The three requests on Linux: shut down and restart through the desktop's session manager
// (SessionManagerClient), or logind (LogindClient) where there is none, and emptying the
// trash through an emptier the caller supplies, run in child processes, each under a
// progress watchdog, and the whole emptying under a bound (TrashChild).
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "kamdol/actions/linux/logind_client.h"
#include "kamdol/actions/linux/session_manager_client.h"
#include "kamdol/actions/linux/trash_child.h"
#include "kamdol/actions/system_actions.h"
#include "kamdol/loop/fd_watch.h"
#include "kamdol/report/report.h"

namespace kamdol::actions {

class LinuxActions final : public SystemActions {
 public:
  // Three watches of the event loop, one each: `busWatch` for logind's answers on the system
  // bus, `sessionWatch` for the session manager's on the session bus, `trashWatch` for the
  // emptiers' progress. `emptier` runs in each child and reports its progress; after
  // `stallTimeout` without any, the location a child is stuck in is given up, and the other
  // children go on with the rest; after `totalBound` the whole emptying is. Failures go to
  // `failures`, one line each. Without `sessionBus` (the session bus does not answer),
  // shutdown and restart go to logind directly and the session manager is never asked; in
  // both cases one request at a time.
  LinuxActions(loop::FdWatch& busWatch, loop::FdWatch& sessionWatch, loop::FdWatch& trashWatch,
               TrashChild::Work emptier,
               std::chrono::milliseconds stallTimeout = TrashChild::kStallTimeout,
               const report::Sink& failures = report::failure,
               std::chrono::milliseconds totalBound = TrashChild::kTotalBound,
               bool sessionBus = true);

  // There is no owner window to give on Linux.
  void emptyTrash(OwnerWindow owner, std::function<void()> done) override;
  // Kills the children.
  void abandonEmptying() override;
  // Both return at once; the answers are read from the event loop later.
  void shutdown() override;
  void restart() override;

 private:
  LogindClient logind_;
  SessionManagerClient session_;
  TrashChild trash_;
};

std::unique_ptr<SystemActions> makeLinuxActions(
    loop::FdWatch& busWatch, loop::FdWatch& sessionWatch, loop::FdWatch& trashWatch,
    TrashChild::Work emptier, std::chrono::milliseconds stallTimeout = TrashChild::kStallTimeout,
    bool sessionBus = true);

}  // namespace kamdol::actions
