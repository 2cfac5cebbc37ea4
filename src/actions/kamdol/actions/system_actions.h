// The program's only effects outside its window: three requests to the operating system.
#pragma once

#include <functional>

namespace kamdol::actions {

// The main window's native handle (an HWND on Windows), used as the owner of anything the
// system shows on the program's behalf; null where the platform has no use for it.
using OwnerWindow = void*;

// The window code acts on no outcome: each platform reports a failure in its own way, if
// at all, and returns.
class SystemActions {
 public:
  virtual ~SystemActions() = default;

  // Starts emptying the trash of every drive, without confirmation or progress window, and
  // returns at once: emptying may take minutes, or hang on a volume that does not answer,
  // and the window must stay alive meanwhile. `done` runs once, later, from the event loop
  // (never from inside this call), when the emptying has ended: finished, or given up on a
  // volume that stopped answering. One emptying at a time: the next one is started only
  // after `done` has run.
  virtual void emptyTrash(OwnerWindow owner, std::function<void()> done) = 0;
  // The program is closing while an emptying runs: end it as far as the platform can, and
  // never run its `done`. Nothing happens when no emptying runs.
  virtual void abandonEmptying() = 0;
  // Asks the system to shut down, never forced: other programs may still refuse.
  virtual void shutdown() = 0;
  // Asks the system to restart, never forced.
  virtual void restart() = 0;
};

}  // namespace kamdol::actions
