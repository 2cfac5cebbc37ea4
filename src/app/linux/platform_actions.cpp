#include "platform_actions.h"

#include <cstdio>

namespace kamdol::app {

namespace {

// Stand-in until the logind and trash clients are wired.
class PrintingActions : public actions::SystemActions {
 public:
  void emptyTrash(actions::OwnerWindow) override { std::puts("kamdol: empty trash"); }
  void shutdown() override { std::puts("kamdol: shutdown"); }
  void restart() override { std::puts("kamdol: restart"); }
};

}  // namespace

std::unique_ptr<actions::SystemActions> makeSystemActions(toolkit::Backend&) {
  return std::make_unique<PrintingActions>();
}

}  // namespace kamdol::app
