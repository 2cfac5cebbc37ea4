#include "recording_actions.h"

#include <gtest/gtest.h>

#include <utility>

namespace kamdol::testing {

void RecordingActions::emptyTrash(actions::OwnerWindow owner, std::function<void()> done) {
  log_.push_back("trash");
  owners.push_back(owner);
  EXPECT_FALSE(emptying()) << "a second emptying started while one runs";
  done_ = std::move(done);
}

void RecordingActions::abandonEmptying() {
  log_.push_back("abandon");
  done_ = nullptr;
}

void RecordingActions::finishEmptying() {
  ASSERT_TRUE(emptying());
  auto done = std::move(done_);
  done_ = nullptr;
  done();
}

void RecordingActions::finishEveryEmptying() {
  for (int i = 0; i < 10 && emptying(); ++i) {
    finishEmptying();
  }
  EXPECT_FALSE(emptying());
}

}  // namespace kamdol::testing
