// A stand-in for the system actions that records what the window asks of them, for the
// tests of the main window.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kamdol/actions/system_actions.h"

namespace kamdol::testing {

using Calls = std::vector<std::string>;

// Records each request by name: "trash", "abandon", "shutdown", "restart". An emptying runs
// until the test ends it, as the event loop would report it.
class RecordingActions : public actions::SystemActions {
 public:
  // Records into `calls`.
  RecordingActions() : log_(calls) {}
  // Records into `journal` instead, which other recorders of a test may share, so that the
  // order between their entries shows.
  explicit RecordingActions(Calls& journal) : log_(journal) {}
  RecordingActions(const RecordingActions&) = delete;
  RecordingActions& operator=(const RecordingActions&) = delete;

  void emptyTrash(actions::OwnerWindow owner, std::function<void()> done) override;
  void abandonEmptying() override;
  void shutdown() override { log_.push_back("shutdown"); }
  void restart() override { log_.push_back("restart"); }

  bool emptying() const { return static_cast<bool>(done_); }
  // Ends the running emptying; its `done` may start the next one.
  void finishEmptying();
  // Ends emptyings until none is left, as many as the window starts.
  void finishEveryEmptying();

  Calls calls;
  std::vector<actions::OwnerWindow> owners;  // each emptying's owner window

 private:
  Calls& log_;
  std::function<void()> done_;
};

}  // namespace kamdol::testing
