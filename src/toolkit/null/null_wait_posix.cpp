#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "null_internal.h"

namespace kamdol::toolkit::null {

namespace {

// poll() counts in milliseconds: round up, so nothing wakes before it is due and no round
// spins on a zero timeout while a sub-millisecond wait is left.
int pollTimeout(std::optional<Clock::time_point> until) {
  if (!until) {
    return -1;
  }
  const auto left = *until - Clock::now();
  if (left <= Clock::duration::zero()) {
    return 0;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

}  // namespace

void waitForDescriptors(std::vector<WaitEntry>& entries, std::optional<Clock::time_point> until) {
  std::vector<pollfd> polled;
  polled.reserve(entries.size());
  for (const auto& entry : entries) {
    polled.push_back(pollfd{.fd = entry.fd, .events = entry.events, .revents = 0});
  }
  if (::poll(polled.data(), polled.size(), pollTimeout(until)) < 0 && errno != EINTR) {
    // Only a bad argument makes poll() fail for good; waking every watcher lets its owner
    // find out from its own descriptor rather than the loop spinning.
    for (auto& entry : polled) {
      entry.revents = POLLERR;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].ready = polled[i].revents != 0;
  }
}

}  // namespace kamdol::toolkit::null
