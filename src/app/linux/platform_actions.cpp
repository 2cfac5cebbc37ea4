// The Linux actions wired to the window's event loop: one watch for the system bus, one for
// the session bus, one for the pipe of the trash emptier's child process. Before any of it,
// and before Qt, the session bus is probed (session_bus_probe.h): where it does not answer,
// this run does without it.
#include "platform_actions.h"

#include <chrono>
#include <memory>
#include <string>

#include "kamdol/actions/linux/keep_awake_client.h"
#include "kamdol/actions/linux/linux_actions.h"
#include "kamdol/report/report.h"
#include "kamdol/toolkit/qt/qt_accessibility.h"
#include "kamdol/toolkit/qt/qt_fd_watch.h"
#include "session_bus_probe.h"

namespace kamdol::app {

namespace {

class PlatformActions : public actions::SystemActions {
 public:
  // The Qt backend exists already: the watches are on its loop. Without `sessionBus`, logind
  // is asked directly.
  explicit PlatformActions(bool sessionBus)
      : busWatch_(toolkit::qt::makeFdWatch()),
        sessionWatch_(toolkit::qt::makeFdWatch()),
        trashWatch_(toolkit::qt::makeFdWatch()),
        actions_(actions::makeLinuxActions(*busWatch_, *sessionWatch_, *trashWatch_,
                                           actions::emptyEveryTrashOfCurrentUser,
                                           actions::TrashChild::kStallTimeout, sessionBus)) {}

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

// The keep-awake client with a watch of its own on the window's event loop; without
// `sessionBus`, logind's lock only, no portal.
// NOTE: the countdown asks to hold from its first moment, while the window is still being
// made ready; the lock itself is asked for a tenth of a second later, once the window is on
// screen. Opening the buses and asking takes system calls and round trips, some milliseconds
// that would otherwise come before the window, and the system does not fall asleep in a
// tenth of a second. A release before then asks for nothing.
class PlatformKeepAwake : public actions::KeepAwake {
 public:
  explicit PlatformKeepAwake(bool sessionBus)
      : watch_(toolkit::qt::makeFdWatch()),
        later_(toolkit::qt::makeFdWatch()),
        client_(*watch_, report::failure, sessionBus) {}

  void hold() override {
    if (started_) {
      client_.hold();
    } else if (!pending_) {
      pending_ = true;
      later_->watch(-1, 0, kFirstHoldDelay, [this] {
        pending_ = false;
        started_ = true;
        client_.hold();
      });
    }
  }
  void release() override {
    if (pending_) {
      later_->unwatch();
      pending_ = false;
    } else if (started_) {
      client_.release();
    }
  }

 private:
  static constexpr std::chrono::milliseconds kFirstHoldDelay{100};
  std::unique_ptr<loop::FdWatch> watch_;
  std::unique_ptr<loop::FdWatch> later_;  // no descriptor: its timeout only
  actions::KeepAwakeClient client_;
  bool pending_ = false;
  bool started_ = false;
};

}  // namespace

Platform makePlatform(int argc, char** argv, std::string* problem) {
  // NOTE: before the application object: Qt's platform plugin and its accessibility bridge
  // connect to the session bus with calls that wait as long as the bus does. A working bus
  // answers within a millisecond or two, which is all this costs a normal start.
  const SessionBusProbe probe = probeSessionBus();
  const bool sessionBus = probe.outcome != SessionBusProbe::Outcome::kStuck;
  if (!sessionBus) {
    forgetSessionBus();
    report::failure("the session bus does not answer (" + probe.why +
                    "): accessibility is off for this run, and logind is asked directly, "
                    "without the session manager or the desktop portal");
  }
  std::unique_ptr<toolkit::Backend> backend;
  if (sessionBus && !probe.accessibilityAnswers) {
    report::failure(
        "the accessibility service on the session bus (org.a11y.Bus) does not answer: "
        "accessibility is off for this run");
    const SessionBusHidden hidden;
    backend = toolkit::makePlatformBackend(argc, argv, problem);
    if (backend != nullptr) {
      toolkit::qt::startAccessibilityBridge();
    }
  } else {
    backend = toolkit::makePlatformBackend(argc, argv, problem);
  }
  if (backend == nullptr) {
    return {};
  }
  auto actions = std::make_unique<PlatformActions>(sessionBus);
  auto keepAwake = std::make_unique<PlatformKeepAwake>(sessionBus);
  return {std::move(backend), std::move(actions), std::move(keepAwake)};
}

}  // namespace kamdol::app
