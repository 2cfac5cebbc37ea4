#include "kamdol/toolkit/timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "recording_backend.h"

namespace kamdol::toolkit {
namespace {

using namespace std::chrono_literals;

class TimerTest : public ::testing::Test {
 protected:
  TimerTest() {
    timer.onTimer = [this] { ticks.push_back(clock.now() - Clock::time_point{}); };
  }
  // Gives the timer its driver on the null backend's manual clock.
  void attach() {
    driver = clock.createTimerDriver(timer);
    timer.setDriver(driver.get());
  }
  bool armed() const { return clock.nextWakeUp().has_value(); }

  Timer timer{250};
  ::kamdol::testing::RecordingBackend clock;
  std::unique_ptr<TimerDriver> driver;
  std::vector<Clock::duration> ticks;
};

TEST_F(TimerTest, RunsWithItsIntervalFromTheMomentItIsAttached) {
  attach();
  clock.advance(1000ms);
  EXPECT_EQ(ticks, (std::vector<Clock::duration>{250ms, 500ms, 750ms, 1000ms}));
}

TEST_F(TimerTest, ZeroStopsAndAnyOtherValueRestartsWithAFullPeriod) {
  attach();
  clock.advance(200ms);
  timer.setInterval(100);  // restarts: due at 300, not at 250
  clock.advance(150ms);
  EXPECT_EQ(ticks, (std::vector<Clock::duration>{300ms}));
  timer.setInterval(0);
  EXPECT_FALSE(armed());
  clock.advance(1s);
  EXPECT_EQ(ticks.size(), 1u);
  EXPECT_EQ(timer.interval(), 0);
}

TEST_F(TimerTest, SettingTheSameIntervalChangesNothing) {
  attach();
  clock.advance(200ms);
  timer.setInterval(250);
  clock.advance(50ms);
  EXPECT_EQ(ticks, (std::vector<Clock::duration>{250ms}));
  timer.setInterval(0);
  timer.setInterval(0);
  EXPECT_FALSE(armed());
}

TEST_F(TimerTest, LateTicksDoNotShiftTheSchedule) {
  timer.setInterval(100);
  attach();
  clock.runLateAt(Clock::time_point{} + 130ms);  // due at 100, handled at 130
  EXPECT_EQ(clock.nextWakeUp(), Clock::time_point{} + 200ms);
  clock.runLateAt(Clock::time_point{} + 290ms);  // due at 200
  EXPECT_EQ(clock.nextWakeUp(), Clock::time_point{} + 300ms);
}

TEST_F(TimerTest, ATickMoreThanAnIntervalLateStartsTheScheduleAfresh) {
  timer.setInterval(100);
  attach();
  clock.runLateAt(Clock::time_point{} + 450ms);  // due at 100; 200, 300 and 400 are lost
  EXPECT_EQ(clock.nextWakeUp(), Clock::time_point{} + 550ms);
  EXPECT_EQ(ticks.size(), 1u) << "no burst of catch-up ticks";
}

TEST_F(TimerTest, AHandlerMayStopOrRestartItsOwnTimer) {
  timer.setInterval(100);
  timer.onTimer = [this] {
    ticks.push_back(clock.now() - Clock::time_point{});
    if (ticks.size() == 2) {
      timer.setInterval(0);
    }
  };
  attach();
  clock.advance(1s);
  EXPECT_EQ(ticks, (std::vector<Clock::duration>{100ms, 200ms}));
  EXPECT_FALSE(armed());
}

TEST_F(TimerTest, WithoutABackendItOnlyKeepsItsInterval) {
  timer.setInterval(100);
  timer.fire();
  EXPECT_TRUE(ticks.empty());
  EXPECT_EQ(timer.interval(), 100);
}

}  // namespace
}  // namespace kamdol::toolkit
