// The unit tests' backend: the input a user would give, message boxes and the time taken
// over them, and the manual clock's order.
#include "recording_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kamdol/toolkit/application.h"
#include "one_button_form.h"

namespace kamdol::testing {
namespace {

using namespace std::chrono_literals;
using toolkit::Application;
using toolkit::Timer;

using TestForm = OneButtonForm;

TEST(RecordingBackendTest, InputReachesTheMainForm) {
  RecordingBackend backend({"kamdol", "30"});
  Application app(backend);
  app.initialize();
  EXPECT_EQ(app.paramStr(1), "30");
  auto& form = app.createForm<TestForm>();
  app.run();
  EXPECT_EQ(backend.mainPeer()->steps(), (std::vector<std::string>{"centre", "show"}));
  EXPECT_TRUE(backend.pressKey({.key = 'G', .alt = true}));
  backend.click(form.button);
  EXPECT_EQ(form.clicks, (std::vector<std::string>{"Button1", "Button1"}));
  backend.closeBox();
  EXPECT_TRUE(form.closed());
  EXPECT_TRUE(backend.mainPeer()->closed());
  backend.pressKey({.key = 'G', .alt = true});
  backend.click(form.button);
  EXPECT_EQ(form.clicks.size(), 2u) << "input reached a closed form";
}

TEST(RecordingBackendTest, AMessageIsRecordedAndTheUserTakesTimeOverIt) {
  RecordingBackend backend({"kamdol"});
  Application app(backend);
  app.setTitle("K a m d o l");
  app.createForm<TestForm>();
  app.run();
  bool keptOnTopMeanwhile = true;
  backend.whileMessageIsUp = [&] {
    keptOnTopMeanwhile = backend.mainPeer()->keptOnTop();
    backend.advance(5s);
  };
  app.messageBox("hello");
  ASSERT_EQ(backend.messages().size(), 1u);
  EXPECT_EQ(backend.messages()[0].title, "K a m d o l");
  EXPECT_EQ(backend.messages()[0].text, "hello");
  EXPECT_FALSE(keptOnTopMeanwhile) << "an always-on-top form hid the message";
  EXPECT_TRUE(backend.mainPeer()->keptOnTop());
  EXPECT_EQ(backend.now(), Clock::time_point{} + 5s);
}

// Timers and one-shot wake-ups share one schedule on the manual clock:
// each runs at its own due time, ties in the order they were armed.
TEST(RecordingBackendTest, TheManualClockRunsEveryWakeUpAtItsTime) {
  RecordingBackend backend;
  std::vector<std::string> order;
  const auto at = [&](const char* what) {
    return [&order, &backend, what] {
      order.push_back(std::string(what) + "@" +
                      std::to_string((backend.now() - Clock::time_point{}) / 1ms));
    };
  };
  Timer timer(40);
  timer.onTimer = at("timer");
  auto driver = backend.createTimerDriver(timer);
  timer.setDriver(driver.get());
  backend.callAfter(40ms, at("call"));
  backend.callAfter(10ms, at("early"));
  backend.callAfter(50ms, at("timeout"));
  backend.advance(80ms);
  EXPECT_EQ(order, (std::vector<std::string>{"early@10", "timer@40", "call@40", "timeout@50",
                                             "timer@80"}));
  EXPECT_EQ(backend.nextWakeUp(), Clock::time_point{} + 120ms);
  timer.setInterval(0);
  EXPECT_EQ(backend.nextWakeUp(), std::nullopt);
}

}  // namespace
}  // namespace kamdol::testing
