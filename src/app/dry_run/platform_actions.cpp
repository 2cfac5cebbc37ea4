// The dry run's actions: each request to the operating system is printed on standard
// output instead of made, so the whole program can run where nothing may be emptied or
// shut down. The system is taken to agree: an emptying ends at once, and after a shutdown
// or restart request it closes the window, as the end of a session would.
#include "platform_actions.h"

#include <cstdint>
#include <iostream>
#include <string>

#include "kamdol/toolkit/null/null_backend.h"

namespace kamdol::app {

namespace {

void print(const std::string& request) {
  std::cout << "request: " << request << std::endl;
}

class DryRunActions : public actions::SystemActions {
 public:
  explicit DryRunActions(toolkit::null::NullBackend& backend) : backend_(backend) {}

  void emptyTrash(actions::OwnerWindow, std::function<void()> done) override {
    print("empty the trash");
    // `done` comes from the loop, never from inside this call.
    backend_.callAfter(toolkit::Clock::duration::zero(),
                       [this, emptying = ++emptying_, done = std::move(done)] {
                         if (emptying == emptying_) {
                           done();
                         }
                       });
  }
  void abandonEmptying() override { ++emptying_; }
  void shutdown() override {
    print("shut down");
    endSession();
  }
  void restart() override {
    print("restart");
    endSession();
  }

 private:
  void endSession() {
    backend_.callAfter(toolkit::Clock::duration::zero(), [this] { backend_.endSession(); });
  }

  toolkit::null::NullBackend& backend_;
  std::uint64_t emptying_ = 0;  // counts emptyings begun and abandoned
};

// Prints what the system would see: a lock taken or let go, not each call (the window also
// lets go when it closes, whether or not it still holds).
class DryRunKeepAwake : public actions::KeepAwake {
 public:
  void hold() override {
    if (!held_) {
      held_ = true;
      print("keep awake on");
    }
  }
  void release() override {
    if (held_) {
      held_ = false;
      print("keep awake off");
    }
  }

 private:
  bool held_ = false;
};

}  // namespace

Platform makePlatform(int argc, char** argv, std::string*) {
  auto backend = toolkit::null::makeNullBackend(argc, argv);
  auto actions = std::make_unique<DryRunActions>(*backend);
  return {std::move(backend), std::move(actions), std::make_unique<DryRunKeepAwake>()};
}

}  // namespace kamdol::app
