// The three requests on Linux: shut down and restart through logind (LogindClient), and
// emptying the trash through an emptier the caller supplies.
#pragma once

#include <functional>
#include <iostream>
#include <memory>

#include "kamdol/actions/linux/fd_watch.h"
#include "kamdol/actions/linux/logind_client.h"
#include "kamdol/actions/system_actions.h"

namespace kamdol::actions {

class LinuxActions final : public SystemActions {
 public:
  // `watch` is the event loop's, for logind's answers; `emptyTrash` empties every trash and
  // returns when done. Failures are written to `errors`, one line each.
  LinuxActions(FdWatch& watch, std::function<void()> emptyTrash, std::ostream& errors = std::cerr);

  // Synchronous; there is no owner window to give on Linux.
  void emptyTrash(OwnerWindow owner) override;
  // Both return at once; logind's answer is read from the event loop later.
  void shutdown() override;
  void restart() override;

 private:
  LogindClient logind_;
  std::function<void()> emptyTrash_;
};

std::unique_ptr<SystemActions> makeLinuxActions(FdWatch& watch, std::function<void()> emptyTrash);

}  // namespace kamdol::actions
