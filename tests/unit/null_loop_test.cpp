// The null backend's loop, which drives the sd-bus clients in the integration tests and the
// dry-run program: a watch is one-shot and wakes for the descriptor or the timeout, never
// early; wake-ups run by due time.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "armed_watch.h"
#include "kamdol/toolkit/null/null_backend.h"
#include "kamdol/toolkit/null/null_fd_watch.h"

namespace kamdol::toolkit::null {
namespace {

using namespace std::chrono_literals;

class NullLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::pipe(pipe_), 0);
    ASSERT_EQ(::pipe(other_), 0);
  }
  void TearDown() override {
    for (int fd : {pipe_[0], pipe_[1], other_[0], other_[1]}) {
      ::close(fd);
    }
  }
  int readEnd() const { return pipe_[0]; }
  int otherReadEnd() const { return other_[0]; }
  void write() { ASSERT_EQ(::write(pipe_[1], "x", 1), 1); }
  void writeOther() { ASSERT_EQ(::write(other_[1], "x", 1), 1); }

  std::unique_ptr<testing::ArmedWatch> makeWatch() {
    return std::make_unique<testing::ArmedWatch>(makeFdWatch(loop));
  }
  // Runs until nothing is watched and no wake-up is left.
  void runUntilIdle() {
    while (loop.runOnce()) {
    }
  }

  std::ostringstream out;
  NullBackend loop{{}, out};
  std::unique_ptr<testing::ArmedWatch> watch = makeWatch();

 private:
  int pipe_[2] = {-1, -1};
  int other_[2] = {-1, -1};
};

TEST_F(NullLoopTest, WatchFiresOnceWhenTheDescriptorIsReady) {
  int fired = 0;
  watch->watch(readEnd(), POLLIN, std::nullopt, [&] { ++fired; });
  loop.runOnce(20ms);
  EXPECT_EQ(fired, 0) << "fired with nothing to read";

  write();
  loop.runOnce(1s);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(watch->armed());
  loop.runOnce(20ms);
  EXPECT_EQ(fired, 1) << "a one-shot watch fired again";
}

TEST_F(NullLoopTest, WatchTimeoutFiresNoEarlierThanAsked) {
  // Sub-millisecond parts must round up, or the loop would spin on zero timeouts.
  const auto timeout = 30'500us;
  const auto start = Clock::now();
  Clock::time_point firedAt{};
  watch->watch(readEnd(), POLLIN, timeout, [&] { firedAt = Clock::now(); });
  int rounds = 0;
  while (watch->armed()) {
    loop.runOnce();
    ++rounds;
  }
  EXPECT_GE(firedAt - start, timeout);
  EXPECT_EQ(rounds, 1);
}

TEST_F(NullLoopTest, ReadyMayArmTheNextWatchAndRunEndsWhenNothingIsLeft) {
  std::vector<std::string> order;
  write();
  watch->watch(readEnd(), POLLIN, std::nullopt, [&] {
    order.push_back("ready");
    // What the logind client does after each round: arm the next watch from inside.
    watch->watch(readEnd(), POLLIN, 0us, [&] { order.push_back("again"); });
  });
  runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "again"}));
  EXPECT_FALSE(watch->armed());
}

TEST_F(NullLoopTest, TimersRunByDueTimeThenByOrderAdded) {
  std::vector<std::string> order;
  loop.callAfter(2ms, [&] { order.push_back("second"); });
  loop.callAfter(1ms, [&] { order.push_back("first"); });
  loop.callAfter(2ms, [&] { order.push_back("third"); });
  runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(loop.runOnce()) << "a wake-up is left";
}

TEST_F(NullLoopTest, UnwatchDropsTheCallback) {
  write();
  bool fired = false;
  watch->watch(readEnd(), POLLIN, std::nullopt, [&] { fired = true; });
  watch->unwatch();
  EXPECT_FALSE(loop.runOnce()) << "nothing left to wait for";
  EXPECT_FALSE(fired);
}

// Two clients on one loop, as the bus and the emptier's pipe are: both wake in the same
// round, and a watch that an earlier callback of the round dropped or destroyed stays quiet.
TEST_F(NullLoopTest, WatchesShareTheLoopAndADroppedOneStaysQuiet) {
  auto second = makeWatch();
  std::vector<std::string> order;
  write();
  writeOther();
  watch->watch(readEnd(), POLLIN, std::nullopt, [&] { order.push_back("first"); });
  second->watch(otherReadEnd(), POLLIN, std::nullopt, [&] { order.push_back("second"); });
  loop.runOnce(1s);
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));

  order.clear();
  watch->watch(readEnd(), POLLIN, std::nullopt, [&] {
    order.push_back("first");
    second.reset();
  });
  second->watch(otherReadEnd(), POLLIN, std::nullopt, [&] { order.push_back("second"); });
  loop.runOnce(1s);
  EXPECT_EQ(order, (std::vector<std::string>{"first"}));
  EXPECT_FALSE(watch->armed());
}

}  // namespace
}  // namespace kamdol::toolkit::null
