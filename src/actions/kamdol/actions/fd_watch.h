// How code in actions/ asks the program's event loop to watch one file descriptor, without
// knowing which loop it is: each backend of the window toolkit implements it on its own
// loop (Backend::createFdWatch), the null backend for tests and headless runs.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace kamdol::actions {

// One watch at a time, one-shot: `ready` runs once, from the event loop (never from inside
// watch()), when `fd` is ready for any of `pollEvents` (POLLIN, POLLOUT; an error or a
// hang-up counts as ready), or when `timeout` has passed, whichever comes first. After that
// the watch is off until the next watch(); calling watch() or unwatch() from inside `ready`
// is allowed. A loop that counts time in coarser units rounds the timeout up, so `ready`
// never comes early.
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

}  // namespace kamdol::actions
