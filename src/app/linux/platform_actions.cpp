#include "platform_actions.h"

#include <poll.h>
#include <chrono>

#include "kamdol/actions/linux/keep_awake_client.h"
#include "kamdol/actions/linux/linux_actions.h"
#include "kamdol/actions/linux/trash_emptier.h"

namespace kamdol::app {

namespace {

// The system bus client's descriptor, watched by the window's event loop.
class LoopFdWatch : public actions::FdWatch {
 public:
  explicit LoopFdWatch(std::unique_ptr<toolkit::IoWatch> watch) : watch_(std::move(watch)) {}

  void watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
             std::function<void()> ready) override {
    watch_->onReady = std::move(ready);
    std::optional<toolkit::Clock::time_point> deadline;
    if (timeout) {
      deadline = toolkit::Clock::now() + *timeout;
    }
    watch_->set(fd, (pollEvents & POLLIN) != 0, (pollEvents & POLLOUT) != 0, deadline);
  }
  void unwatch() override { watch_->clear(); }

 private:
  std::unique_ptr<toolkit::IoWatch> watch_;
};

class PlatformActions : public actions::SystemActions {
 public:
  explicit PlatformActions(toolkit::Backend& backend)
      : watch_(backend.createIoWatch()), actions_(actions::makeLinuxActions(watch_, [] {
          actions::trash::emptyAllTrashOfCurrentUser();
        })) {}

  void emptyTrash(actions::OwnerWindow owner) override { actions_->emptyTrash(owner); }
  void shutdown() override { actions_->shutdown(); }
  void restart() override { actions_->restart(); }

 private:
  LoopFdWatch watch_;
  std::unique_ptr<actions::SystemActions> actions_;
};

// The keep-awake client with a watch of its own on the window's event loop.
class PlatformKeepAwake : public actions::KeepAwake {
 public:
  explicit PlatformKeepAwake(toolkit::Backend& backend)
      : watch_(backend.createIoWatch()), client_(watch_) {}

  void hold() override { client_.hold(); }
  void release() override { client_.release(); }

 private:
  LoopFdWatch watch_;
  actions::KeepAwakeClient client_;
};

}  // namespace

std::unique_ptr<actions::SystemActions> makeSystemActions(toolkit::Backend& backend) {
  return std::make_unique<PlatformActions>(backend);
}

std::unique_ptr<actions::KeepAwake> makeKeepAwake(toolkit::Backend& backend) {
  return std::make_unique<PlatformKeepAwake>(backend);
}

}  // namespace kamdol::app
