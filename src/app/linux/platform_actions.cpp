// The Linux actions wired to the window's event loop: one watch for the system bus, one for
// the session bus, one for the pipe of the trash emptier's child process.
#include "platform_actions.h"

#include <memory>
#include <string>

#include "kamdol/actions/linux/keep_awake_client.h"
#include "kamdol/actions/linux/linux_actions.h"

namespace kamdol::app {

namespace {

class PlatformActions : public actions::SystemActions {
 public:
  explicit PlatformActions(toolkit::Backend& backend)
      : busWatch_(backend.createFdWatch()),
        sessionWatch_(backend.createFdWatch()),
        trashWatch_(backend.createFdWatch()),
        actions_(actions::makeLinuxActions(*busWatch_, *sessionWatch_, *trashWatch_,
                                           actions::emptyEveryTrashOfCurrentUser)) {}

  void emptyTrash(actions::OwnerWindow owner, std::function<void()> done) override {
    actions_->emptyTrash(owner, std::move(done));
  }
  void abandonEmptying() override { actions_->abandonEmptying(); }
  void shutdown() override { actions_->shutdown(); }
  void restart() override { actions_->restart(); }

 private:
  std::unique_ptr<actions::FdWatch> busWatch_;
  std::unique_ptr<actions::FdWatch> sessionWatch_;
  std::unique_ptr<actions::FdWatch> trashWatch_;
  std::unique_ptr<actions::SystemActions> actions_;
};

// The keep-awake client with a watch of its own on the window's event loop.
class PlatformKeepAwake : public actions::KeepAwake {
 public:
  explicit PlatformKeepAwake(toolkit::Backend& backend)
      : watch_(backend.createFdWatch()), client_(*watch_) {}

  void hold() override { client_.hold(); }
  void release() override { client_.release(); }

 private:
  std::unique_ptr<actions::FdWatch> watch_;
  actions::KeepAwakeClient client_;
};

}  // namespace

Platform makePlatform(int argc, char** argv, std::string* problem) {
  auto backend = toolkit::makePlatformBackend(argc, argv, problem);
  if (backend == nullptr) {
    return {};
  }
  auto actions = std::make_unique<PlatformActions>(*backend);
  auto keepAwake = std::make_unique<PlatformKeepAwake>(*backend);
  return {std::move(backend), std::move(actions), std::move(keepAwake)};
}

}  // namespace kamdol::app
