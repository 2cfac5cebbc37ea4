// How the Linux actions ask the program's event loop to watch one file descriptor, without
// knowing which loop it is. A Linux concern only: the backends whose loop can watch one
// offer an implementation through their own headers (kamdol/toolkit/qt/qt_fd_watch.h,
// kamdol/toolkit/null/null_fd_watch.h), and the program's Linux wiring (src/app/linux)
// hands it to the actions. The portable toolkit knows nothing of it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace kamdol::loop {

// One watch at a time, one-shot: `ready` runs once, from the event loop (never from inside
// watch()), when `fd` is ready for any of `pollEvents` (POLLIN, POLLOUT; an error or a
// hang-up counts as ready), or when `timeout` has passed, whichever comes first. After that
// the watch is off until the next watch(); calling watch() or unwatch() from inside `ready`
// is allowed. A loop that counts time in coarser units rounds the timeout up, so `ready`
// never comes early.
// A negative `fd` is no descriptor: `ready` comes at the timeout.
class FdWatch {
 public:
  virtual ~FdWatch() = default;

  // Replaces any watch armed before. No timeout: wait for the descriptor only.
  virtual void watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
                     std::function<void()> ready) = 0;
  // Drops the armed watch, if any; `ready` will not run. Must be called before the
  // descriptor is closed.
  virtual void unwatch() = 0;
};

}  // namespace kamdol::loop
