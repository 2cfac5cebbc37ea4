// The three requests to Windows: the shell empties the Recycle Bins, ExitWindowsEx shuts
// down or restarts. windows.h stays inside the source file.
#pragma once

#include <memory>

#include "kamdol/actions/system_actions.h"

namespace kamdol::actions {

class Win32Actions final : public SystemActions {
 public:
  // owner is the HWND of the window that owns anything the shell shows while emptying.
  void emptyTrash(OwnerWindow owner) override;
  void shutdown() override;
  void restart() override;
};

std::unique_ptr<SystemActions> makeWin32Actions();

}  // namespace kamdol::actions
