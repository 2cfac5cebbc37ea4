// The three requests to Windows: the shell empties the Recycle Bins, ExitWindowsEx shuts
// down or restarts. windows.h stays inside the source file.
#pragma once

#include <functional>
#include <memory>

#include "kamdol/actions/system_actions.h"

namespace kamdol::actions {

// The shell's emptying runs on a worker thread of its own, so the message loop keeps
// turning meanwhile; its end is posted back to the thread that created this object, and
// `done` runs from that thread's message loop. The shell gives no safe way to stop an
// emptying midway, so abandoning one only forgets its `done`: the destructor waits for
// the shell to return, with every window of the thread hidden, and the program ends after.
class Win32Actions final : public SystemActions {
 public:
  Win32Actions();
  Win32Actions(const Win32Actions&) = delete;
  Win32Actions& operator=(const Win32Actions&) = delete;
  ~Win32Actions() override;

  // owner is the HWND of the window that owns anything the shell shows while emptying.
  void emptyTrash(OwnerWindow owner, std::function<void()> done) override;
  void abandonEmptying() override;
  void shutdown() override;
  void restart() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::unique_ptr<SystemActions> makeWin32Actions();

}  // namespace kamdol::actions
