// The null backend's one platform piece, shared among its files only.
//
//   null_backend.cpp     NullBackend, NullFormPeer, NullFdWatch and the timers' driver
//   null_schedule.cpp    Schedule: the loop's one-shot wake-ups in due order
//   null_wait_posix.cpp  waitForDescriptors() on poll()
//   null_wait_win32.cpp  waitForDescriptors() on Sleep(): Windows has no descriptors to poll
//   null_platform.cpp    makeNullBackend() and makePlatformBackend() for the build whose
//                        backend this is
#pragma once

#include <optional>
#include <vector>

#include "kamdol/toolkit/timer.h"

namespace kamdol::toolkit::null {

struct WaitEntry {
  int fd;
  short events;  // POLLIN, POLLOUT
  bool ready = false;
};

// Sleeps until one of `entries` is ready (an error or a hang-up counts) or `until` has
// passed, never earlier; without `until`, for the entries only. Marks the ready ones.
void waitForDescriptors(std::vector<WaitEntry>& entries, std::optional<Clock::time_point> until);

}  // namespace kamdol::toolkit::null
