// The Linux actions wired to the window's event loop: one watch for the system bus, one
// for the pipe of the trash emptier's child process.
#include "platform_actions.h"

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "kamdol/actions/linux/keep_awake_client.h"
#include "kamdol/actions/linux/linux_actions.h"
#include "kamdol/actions/linux/trash_emptier.h"

namespace kamdol::app {

namespace {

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

// Runs in the emptier's child process.
void emptyEveryTrash(actions::TrashProgress& progress) {
  const actions::trash::Progress hooks{
      .location = [&](const std::string& path) { progress.location(path); },
      .removed = [&](std::size_t removed) { progress.removed(removed); }};
  actions::trash::emptyAllTrashOfCurrentUser(hooks);
}

class PlatformActions : public actions::SystemActions {
 public:
  explicit PlatformActions(toolkit::Backend& backend)
      : busWatch_(backend.createIoWatch()),
        trashWatch_(backend.createIoWatch()),
        actions_(actions::makeLinuxActions(busWatch_, trashWatch_, emptyEveryTrash)) {}

  void emptyTrash(actions::OwnerWindow owner, std::function<void()> done) override {
    actions_->emptyTrash(owner, std::move(done));
  }
  void abandonEmptying() override { actions_->abandonEmptying(); }
  void shutdown() override { actions_->shutdown(); }
  void restart() override { actions_->restart(); }

 private:
  LoopFdWatch busWatch_;
  LoopFdWatch trashWatch_;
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
