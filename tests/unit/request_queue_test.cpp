#include "kamdol/ui/request_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kamdol::ui {
namespace {

using Names = std::vector<std::string>;

const char* nameOf(Request request) {
  switch (request) {
    case Request::kEmptyTrash:
      return "trash";
    case Request::kShutdown:
      return "shutdown";
    case Request::kRestart:
      return "restart";
  }
  return "?";
}

// Each step is a request asked for ("trash", "shutdown", "restart"), "ended" (the running
// emptying ends) or "clear"; `made` lists the requests the queue let through, in order.
struct QueueCase {
  const char* name;
  Names steps;
  Names made;
  bool emptyingAfter;
};

void PrintTo(const QueueCase& c, std::ostream* os) {
  *os << c.name;
}

class RequestQueueTest : public ::testing::TestWithParam<QueueCase> {};

TEST_P(RequestQueueTest, MakesEachRequestAfterTheEmptyingBeforeIt) {
  const QueueCase& c = GetParam();
  RequestQueue queue;
  Names made;
  for (const std::string& step : c.steps) {
    if (step == "ended") {
      ASSERT_TRUE(queue.emptying()) << "an emptying ends only while one runs";
      for (const Request request : queue.emptyingEnded()) {
        made.push_back(nameOf(request));
      }
    } else if (step == "clear") {
      queue.clear();
    } else {
      const Request request = step == "trash"      ? Request::kEmptyTrash
                              : step == "shutdown" ? Request::kShutdown
                                                   : Request::kRestart;
      if (const auto now = queue.ask(request)) {
        EXPECT_EQ(*now, request);
        made.push_back(nameOf(*now));
      }
    }
  }
  EXPECT_EQ(made, c.made);
  EXPECT_EQ(queue.emptying(), c.emptyingAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestQueueTest,
    ::testing::Values(QueueCase{"NothingRunningGoesAtOnce",
                                {"shutdown", "restart"},
                                {"shutdown", "restart"},
                                false},
                      QueueCase{"AnEmptyingRunsUntilItEnds", {"trash"}, {"trash"}, true},
                      QueueCase{"AShutdownWaitsForTheEmptying",
                                {"trash", "shutdown", "ended"},
                                {"trash", "shutdown"},
                                false},
                      QueueCase{"WaitingRequestsKeepTheirOrder",
                                {"trash", "restart", "shutdown", "ended"},
                                {"trash", "restart", "shutdown"},
                                false},
                      QueueCase{"TrashClearsWhileEmptyingEmptyOnceMore",
                                {"trash", "trash", "trash", "trash", "ended"},
                                {"trash", "trash"},
                                true},
                      QueueCase{"TheNextEmptyingHoldsBackWhatCameAfterIt",
                                {"trash", "shutdown", "trash", "restart", "ended"},
                                {"trash", "shutdown", "trash"},
                                true},
                      QueueCase{"AndLetsItGoWhenItEnds",
                                {"trash", "shutdown", "trash", "restart", "ended", "ended"},
                                {"trash", "shutdown", "trash", "restart"},
                                false},
                      QueueCase{"OnlyARepeatInARowIsDropped",
                                {"trash", "shutdown", "shutdown", "restart", "shutdown", "ended"},
                                {"trash", "shutdown", "restart", "shutdown"},
                                false},
                      QueueCase{"ClearForgetsTheEmptyingAndWhatWaited",
                                {"trash", "shutdown", "clear", "restart"},
                                {"trash", "restart"},
                                false}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace kamdol::ui
