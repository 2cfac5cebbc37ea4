// The Linux actions wired to the window's event loop: one watch for the system bus, one for
// the session bus, one for the pipe of the trash emptier's child process.
#include "platform_actions.h"

#include <memory>
#include <string>

#include "kamdol/actions/linux/keep_awake_client.h"
#include "kamdol/actions/linux/linux_actions.h"
#include "kamdol/toolkit/qt/qt_fd_watch.h"

namespace kamdol::app {

namespace {

class PlatformActions : public actions::SystemActions {
 public:
  // The Qt backend exists already: the watches are on its loop.
  PlatformActions()
      : busWatch_(toolkit::qt::makeFdWatch()),
        sessionWatch_(toolkit::qt::makeFdWatch()),
        trashWatch_(toolkit::qt::makeFdWatch()),
        actions_(actions::makeLinuxActions(*busWatch_, *sessionWatch_, *trashWatch_,
                                           actions::emptyEveryTrashOfCurrentUser)) {}

  void emptyTrash(actions::OwnerWindow owner, std::function<void()> done) override {
    actions_->emptyTrash(owner, std::move(done));
  }
  void abandonEmptying() override { actions_->abandonEmptying(); }
  void shutdown() override { actions_->shutdown(); }
  void restart() override { actions_->restart(); }

 private:
  std::unique_ptr<loop::FdWatch> busWatch_;
  std::unique_ptr<loop::FdWatch> sessionWatch_;
  std::unique_ptr<loop::FdWatch> trashWatch_;
  std::unique_ptr<actions::SystemActions> actions_;
};

// The keep-awake client with a watch of its own on the window's event loop.
class PlatformKeepAwake : public actions::KeepAwake {
 public:
  PlatformKeepAwake() : watch_(toolkit::qt::makeFdWatch()), client_(*watch_) {}

  void hold() override { client_.hold(); }
  void release() override { client_.release(); }

 private:
  std::unique_ptr<loop::FdWatch> watch_;
  actions::KeepAwakeClient client_;
};

}  // namespace

Platform makePlatform(int argc, char** argv, std::string* problem) {
  auto backend = toolkit::makePlatformBackend(argc, argv, problem);
  if (backend == nullptr) {
    return {};
  }
  auto actions = std::make_unique<PlatformActions>();
  auto keepAwake = std::make_unique<PlatformKeepAwake>();
  return {std::move(backend), std::move(actions), std::move(keepAwake)};
}

}  // namespace kamdol::app
