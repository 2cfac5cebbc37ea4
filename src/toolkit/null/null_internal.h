// The null backend's one platform piece, shared among its files only.
//
//   null_backend.cpp     NullBackend (its loop included), NullFormPeer and the timers' driver
//   null_fd_watch_posix.cpp  NullFdWatch, on Linux only: makeFdWatch()
//   null_schedule.cpp    Schedule: the loop's one-shot wake-ups in due order
//   null_wait_posix.cpp  waitForDescriptors() on poll()
//   null_wait_win32.cpp  waitForDescriptors() on Sleep(): Windows has no descriptors to poll,
//                        and no watch there gives it any
//   null_platform.cpp    makeNullBackend() and makePlatformBackend() for the build whose
//                        backend this is
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "kamdol/toolkit/null/null_schedule.h"
#include "kamdol/toolkit/timer.h"

namespace kamdol::toolkit::null {

// One descriptor watch as the loop keeps it; NullFdWatch (null_fd_watch_posix.cpp) is the
// FdWatch around it.
struct Watched {
  int fd = -1;
  short events = 0;
  std::function<void()> ready;
  std::uint64_t generation = 0;  // counts watch() calls, so a stale readiness is dropped
  Schedule::Id timeoutId = 0;
  bool armed() const { return static_cast<bool>(ready); }
};

struct WaitEntry {
  int fd;
  short events;  // POLLIN, POLLOUT
  bool ready = false;
};

// Sleeps until one of `entries` is ready (an error or a hang-up counts) or `until` has
// passed, never earlier; without `until`, for the entries only. Marks the ready ones.
void waitForDescriptors(std::vector<WaitEntry>& entries, std::optional<Clock::time_point> until);

}  // namespace kamdol::toolkit::null
