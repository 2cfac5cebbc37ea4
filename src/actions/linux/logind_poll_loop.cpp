// Implements PollLoop: one poll() per round over the watched descriptor, with the nearest
// of the watch's timeout, the timers and the caller's limit as poll's timeout.
#include "kamdol/actions/linux/logind_poll_loop.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace kamdol::actions {
namespace {

// poll() counts in milliseconds: round up, so nothing wakes before it is due and no round
// spins on a zero timeout while a sub-millisecond wait is left.
int pollTimeout(std::optional<PollLoop::Clock::time_point> until) {
  if (!until) {
    return -1;
  }
  const auto left = *until - PollLoop::Clock::now();
  if (left <= PollLoop::Clock::duration::zero()) {
    return 0;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<decltype(ms)>(ms, INT_MAX));
}

std::optional<PollLoop::Clock::time_point> earliest(std::optional<PollLoop::Clock::time_point> a,
                                                    std::optional<PollLoop::Clock::time_point> b) {
  if (!a) {
    return b;
  }
  if (!b) {
    return a;
  }
  return std::min(*a, *b);
}

}  // namespace

void PollLoop::watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
                     std::function<void()> ready) {
  std::optional<Clock::time_point> deadline;
  if (timeout) {
    deadline = Clock::now() + *timeout;
  }
  watched_ = Watched{fd, pollEvents, deadline, std::move(ready)};
}

void PollLoop::unwatch() {
  watched_.reset();
}

void PollLoop::callAfter(std::chrono::microseconds delay, std::function<void()> work) {
  Timer timer{Clock::now() + delay, std::move(work)};
  const auto at =
      std::upper_bound(timers_.begin(), timers_.end(), timer.due,
                       [](Clock::time_point due, const Timer& t) { return due < t.due; });
  timers_.insert(at, std::move(timer));
}

bool PollLoop::runOnce(std::optional<std::chrono::microseconds> maxWait) {
  if (!watched_ && timers_.empty() && !maxWait) {
    return false;
  }
  std::optional<Clock::time_point> until;
  if (maxWait) {
    until = Clock::now() + *maxWait;
  }
  if (!timers_.empty()) {
    until = earliest(until, timers_.front().due);
  }
  if (watched_) {
    until = earliest(until, watched_->deadline);
  }

  pollfd entry{};
  nfds_t count = 0;
  if (watched_) {
    entry.fd = watched_->fd;
    entry.events = watched_->events;
    count = 1;
  }
  const int polled = ::poll(&entry, count, pollTimeout(until));
  if (polled < 0 && errno != EINTR) {
    // Only a bad argument makes poll() fail for good; waking the watcher lets its owner
    // find out from its own descriptor rather than this loop spinning.
    entry.revents = POLLERR;
  }

  if (watched_) {
    const bool timedOut = watched_->deadline && Clock::now() >= *watched_->deadline;
    if (entry.revents != 0 || timedOut) {
      // One-shot: disarm before the call, which usually arms the next watch.
      auto ready = std::move(watched_->ready);
      watched_.reset();
      ready();
    }
  }
  runDueTimers();
  return true;
}

void PollLoop::run() {
  while (runOnce()) {
  }
}

void PollLoop::runDueTimers() {
  // Only the timers due now: one that a timer adds with no delay waits for the next round,
  // so a repeating timer cannot starve the watch.
  const auto now = Clock::now();
  std::vector<Timer> due;
  while (!timers_.empty() && timers_.front().due <= now) {
    due.push_back(std::move(timers_.front()));
    timers_.erase(timers_.begin());
  }
  for (auto& timer : due) {
    timer.work();
  }
}

}  // namespace kamdol::actions
