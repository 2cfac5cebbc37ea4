// QtFdWatch, which runs the sd-bus clients and the trash emptier's pipe on Qt's loop: one
// call per watch, from the loop, for the descriptor or the timeout, never early. Runs in
// qt_backend_test, whose environment holds the QApplication.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>

#include "qt_internal.h"

namespace kamdol::toolkit::qt {
namespace {

using namespace std::chrono_literals;

class QtFdWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe(pipe_), 0); }
  void TearDown() override {
    watch.unwatch();
    ::close(pipe_[0]);
    ::close(pipe_[1]);
  }
  int readEnd() const { return pipe_[0]; }
  void write() { ASSERT_EQ(::write(pipe_[1], "x", 1), 1); }
  // Runs Qt's loop for `time`, or until `done` holds.
  static void spin(
      Clock::duration time, const std::function<bool()>& done = [] { return false; }) {
    const auto end = Clock::now() + time;
    while (Clock::now() < end && !done()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }

  QtFdWatch watch;

 private:
  int pipe_[2] = {-1, -1};
};

TEST_F(QtFdWatchTest, FiresOnceFromTheLoopWhenTheDescriptorIsReady) {
  int fired = 0;
  write();
  watch.watch(readEnd(), POLLIN, 50ms, [&] { ++fired; });
  EXPECT_EQ(fired, 0) << "ran inside watch()";
  spin(5s, [&] { return fired > 0; });
  EXPECT_EQ(fired, 1);
  // The byte is still unread: a level-triggered notifier, or the timeout, would call again.
  spin(200ms);
  EXPECT_EQ(fired, 1) << "a one-shot watch fired again";
}

TEST_F(QtFdWatchTest, TheTimeoutFiresOnceAndNoEarlierThanAsked) {
  int fired = 0;
  Clock::time_point firedAt{};
  const auto timeout = 20'900us;
  const auto start = Clock::now();
  watch.watch(readEnd(), POLLIN, timeout, [&] {
    ++fired;
    firedAt = Clock::now();
  });
  spin(5s, [&] { return fired > 0; });
  ASSERT_EQ(fired, 1);
  EXPECT_GE(firedAt - start, timeout);
  write();
  spin(100ms);
  EXPECT_EQ(fired, 1) << "the descriptor woke a watch that had already fired";
}

TEST_F(QtFdWatchTest, UnwatchAndAReplacedWatchDropTheirCallbacks) {
  bool first = false;
  bool second = false;
  write();
  watch.watch(readEnd(), POLLIN, std::nullopt, [&] { first = true; });
  watch.unwatch();
  spin(100ms);
  EXPECT_FALSE(first);
  watch.watch(readEnd(), POLLIN, std::nullopt, [&] { first = true; });
  watch.watch(readEnd(), POLLIN, std::nullopt, [&] { second = true; });
  spin(5s, [&] { return second; });
  EXPECT_FALSE(first);
  EXPECT_TRUE(second);
}

}  // namespace
}  // namespace kamdol::toolkit::qt
