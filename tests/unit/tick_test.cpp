#include "kamdol/countdown/tick.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expected_caption.h"
#include "kamdol/countdown/launch_options.h"
#include "kamdol/toolkit/progress_bar.h"
#include "kamdol/toolkit/timer.h"
#include "recording_backend.h"

namespace kamdol::countdown {
namespace {

using namespace std::chrono_literals;

using fakes::expectedTimeCaption;

TEST(TimeCaptionTest, WholeSecondsDotTenthsWithoutPadding) {
  EXPECT_EQ(timeCaption(97), expectedTimeCaption("9.7"));
  EXPECT_EQ(timeCaption(5), expectedTimeCaption("0.5"));
  EXPECT_EQ(timeCaption(0), expectedTimeCaption("0.0"));
  EXPECT_EQ(timeCaption(100), expectedTimeCaption("10.0"));
  EXPECT_EQ(timeCaption(123), expectedTimeCaption("12.3"));
  EXPECT_EQ(timeCaption(4999), expectedTimeCaption("499.9"));
}

// The countdown as the window runs it: a bar armed from the launch options and a 100 ms
// timer whose every tick steps the bar and rewrites the title.
class Countdown {
 public:
  explicit Countdown(std::int32_t seconds)
      : bar({.name = "bar", .bounds = {}, .tabOrder = 0, .min = 0, .max = 500, .position = 500}),
        timer(250) {
    bar.setMax(seconds * 10);
    bar.setPosition(bar.max());
    timer.onTimer = [this] {
      const auto outcome = tick(bar);
      captions.push_back(outcome.caption);
      if (outcome.expired) {
        timer.setInterval(0);
        ++expiries;
      }
    };
    driver = clock.createTimerDriver(timer);
    timer.setDriver(driver.get());
    timer.setInterval(100);
  }

  toolkit::ProgressBar bar;
  toolkit::Timer timer;
  ::kamdol::testing::RecordingBackend clock;
  std::unique_ptr<toolkit::TimerDriver> driver;
  std::vector<std::string> captions;
  int expiries = 0;
};

TEST(CountdownTest, TenSecondsTakeAHundredTicks) {
  Countdown c(10);
  c.clock.advance(100ms);
  ASSERT_EQ(c.captions.size(), 1u);
  EXPECT_EQ(c.captions[0], expectedTimeCaption("9.9"));
  c.clock.advance(9800ms);
  EXPECT_EQ(c.captions.size(), 99u);
  EXPECT_EQ(c.expiries, 0);
  c.clock.advance(100ms);
  ASSERT_EQ(c.captions.size(), 100u);
  EXPECT_EQ(c.captions.back(), expectedTimeCaption("0.0"));
  EXPECT_EQ(c.expiries, 1);
  EXPECT_EQ(c.timer.interval(), 0);
  c.clock.advance(10s);
  EXPECT_EQ(c.captions.size(), 100u) << "no tick after expiry";
}

TEST(CountdownTest, ZeroSecondsExpireOnTheFirstTick) {
  Countdown c(0);
  EXPECT_EQ(c.bar.max(), 0);
  EXPECT_EQ(c.bar.position(), 0);
  c.clock.advance(99ms);
  EXPECT_TRUE(c.captions.empty());
  c.clock.advance(1ms);
  ASSERT_EQ(c.captions.size(), 1u);
  EXPECT_EQ(c.captions[0], expectedTimeCaption("0.0"));
  EXPECT_EQ(c.expiries, 1);
}

TEST(CountdownTest, LongestCountStartsAt499Point9) {
  Countdown c(500);
  c.clock.advance(100ms);
  EXPECT_EQ(c.captions.at(0), expectedTimeCaption("499.9"));
}

TEST(CountdownTest, PausingAndResumingLosesNoTenth) {
  Countdown c(2);
  c.clock.advance(550ms);  // five ticks, half-way to the sixth
  EXPECT_EQ(c.bar.position(), 15);
  c.timer.setInterval(0);
  c.clock.advance(60s);
  EXPECT_EQ(c.bar.position(), 15);
  c.timer.setInterval(100);  // a full period again, not the 50 ms that were left
  c.clock.advance(99ms);
  EXPECT_EQ(c.bar.position(), 15);
  c.clock.advance(1ms);
  EXPECT_EQ(c.bar.position(), 14);
  c.clock.advance(1400ms);
  EXPECT_EQ(c.bar.position(), 0);
  EXPECT_EQ(c.expiries, 1);
  EXPECT_EQ(c.captions.size(), 20u);
}

TEST(CountdownTest, RunningAgainAfterExpiryExpiresAgainAtZero) {
  Countdown c(0);
  c.clock.advance(100ms);
  c.timer.setInterval(100);
  c.clock.advance(100ms);
  EXPECT_EQ(c.bar.position(), 0);
  EXPECT_EQ(c.captions.back(), expectedTimeCaption("0.0"));
  EXPECT_EQ(c.expiries, 2);
}

}  // namespace
}  // namespace kamdol::countdown
