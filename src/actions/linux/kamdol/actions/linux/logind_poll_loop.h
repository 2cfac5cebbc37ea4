// A small event loop on poll(): runs the logind client's bus watch without a window
// toolkit, for the integration tests and for headless tools. One FdWatch and any number of
// one-shot timers, all on the calling thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "kamdol/actions/linux/fd_watch.h"

namespace kamdol::actions {

class PollLoop final : public FdWatch {
 public:
  using Clock = std::chrono::steady_clock;

  PollLoop() = default;
  PollLoop(const PollLoop&) = delete;
  PollLoop& operator=(const PollLoop&) = delete;

  void watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
             std::function<void()> ready) override;
  void unwatch() override;

  // Runs `work` once from the loop, `delay` from now. Timers due at the same time run in
  // the order they were added.
  void callAfter(std::chrono::microseconds delay, std::function<void()> work);

  // Waits until the watch is ready, a timer is due or `maxWait` has passed, then runs what
  // is due. Returns false, without waiting, when there is nothing to wait for and no
  // `maxWait`.
  bool runOnce(std::optional<std::chrono::microseconds> maxWait = std::nullopt);
  // Runs until nothing is watched and no timer is left.
  void run();

  bool watching() const { return watched_.has_value(); }
  bool hasTimers() const { return !timers_.empty(); }

 private:
  struct Watched {
    int fd;
    short events;
    std::optional<Clock::time_point> deadline;
    std::function<void()> ready;
  };
  struct Timer {
    Clock::time_point due;
    std::function<void()> work;
  };

  void runDueTimers();

  std::optional<Watched> watched_;
  std::vector<Timer> timers_;  // kept sorted by due time
};

}  // namespace kamdol::actions
