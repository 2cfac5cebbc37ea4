// PollLoop, which drives the logind client in these tests and in headless tools: its
// watch is one-shot and wakes for the descriptor or the timeout, never early.
#include "kamdol/actions/linux/logind_poll_loop.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kamdol::testing {
namespace {

using namespace std::chrono_literals;
using actions::PollLoop;

class LogindPollLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(pipe_), 0); }
  void TearDown() override {
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  int readEnd() const { return pipe_[0]; }
  void write() { ASSERT_EQ(::write(pipe_[1], "x", 1), 1); }

  PollLoop loop;

 private:
  int pipe_[2] = {-1, -1};
};

TEST_F(LogindPollLoopTest, WatchFiresOnceWhenTheDescriptorIsReady) {
  int fired = 0;
  loop.watch(readEnd(), POLLIN, std::nullopt, [&] { ++fired; });
  loop.runOnce(20ms);
  EXPECT_EQ(fired, 0) << "fired with nothing to read";

  write();
  loop.runOnce(1s);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(loop.watching());
  loop.runOnce(20ms);
  EXPECT_EQ(fired, 1) << "a one-shot watch fired again";
}

TEST_F(LogindPollLoopTest, WatchTimeoutFiresNoEarlierThanAsked) {
  // Sub-millisecond parts must round up, or the loop would spin on zero timeouts.
  const auto timeout = 30'500us;
  const auto start = PollLoop::Clock::now();
  PollLoop::Clock::time_point firedAt{};
  loop.watch(readEnd(), POLLIN, timeout, [&] { firedAt = PollLoop::Clock::now(); });
  int rounds = 0;
  while (loop.watching()) {
    loop.runOnce();
    ++rounds;
  }
  EXPECT_GE(firedAt - start, timeout);
  EXPECT_EQ(rounds, 1);
}

TEST_F(LogindPollLoopTest, ReadyMayArmTheNextWatchAndRunEndsWhenNothingIsLeft) {
  std::vector<std::string> order;
  write();
  loop.watch(readEnd(), POLLIN, std::nullopt, [&] {
    order.push_back("ready");
    // What the logind client does after each round: arm the next watch from inside.
    loop.watch(readEnd(), POLLIN, 0us, [&] { order.push_back("again"); });
  });
  loop.run();
  EXPECT_EQ(order, (std::vector<std::string>{"ready", "again"}));
  EXPECT_FALSE(loop.watching());
}

TEST_F(LogindPollLoopTest, TimersRunByDueTimeThenByOrderAdded) {
  std::vector<std::string> order;
  loop.callAfter(2ms, [&] { order.push_back("second"); });
  loop.callAfter(1ms, [&] { order.push_back("first"); });
  loop.callAfter(2ms, [&] { order.push_back("third"); });
  loop.run();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(loop.hasTimers());
}

TEST_F(LogindPollLoopTest, UnwatchDropsTheCallback) {
  write();
  bool fired = false;
  loop.watch(readEnd(), POLLIN, std::nullopt, [&] { fired = true; });
  loop.unwatch();
  EXPECT_FALSE(loop.runOnce()) << "nothing left to wait for";
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace kamdol::testing
