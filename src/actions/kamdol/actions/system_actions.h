// The program's only effects outside its window: three requests to the operating system.
#pragma once

namespace kamdol::actions {

// The main window's native handle (an HWND on Windows), used as the owner of anything the
// system shows on the program's behalf; null where the platform has no use for it.
using OwnerWindow = void*;

// The window code acts on no outcome: each platform reports a failure in its own way, if
// at all, and returns.
class SystemActions {
 public:
  virtual ~SystemActions() = default;

  // Empties the trash of every drive, without confirmation or progress window. Returns
  // when the emptying is done.
  virtual void emptyTrash(OwnerWindow owner) = 0;
  // Asks the system to shut down, never forced: other programs may still refuse.
  virtual void shutdown() = 0;
  // Asks the system to restart, never forced.
  virtual void restart() = 0;
};

}  // namespace kamdol::actions
