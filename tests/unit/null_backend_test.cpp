// The null backend as a program runs on it: run() on the real clock until the main form
// closes, the input a user would give, message boxes, and the manual clock's order.
#include "kamdol/toolkit/null/null_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kamdol/toolkit/application.h"

namespace kamdol::toolkit::null {
namespace {

using namespace std::chrono_literals;

// A form with one button and a timer whose handler the test chooses.
class TestForm : public Form {
 public:
  explicit TestForm(Application&)
      : Form({.name = "Form1",
              .caption = "test",
              .clientWidth = 100,
              .clientHeight = 20,
              .font = {},
              .alwaysOnTop = true}),
        button({.name = "Button1", .bounds = {}, .tabOrder = 0, .caption = "&Go"}),
        timer(0) {
    add(button);
    add(timer);
    button.onClick = [this] { clicks.push_back("Button1"); };
  }
  Button button;
  Timer timer;
  std::vector<std::string> clicks;
};

TEST(NullBackendTest, RunOnTheRealClockEndsWhenTheMainFormCloses) {
  NullBackend backend({"kamdol"});
  std::vector<std::string> echoed;
  backend.onCaption = [&](const std::string& caption) { echoed.push_back(caption); };
  Application app(backend);
  auto& form = app.createForm<TestForm>();
  int ticks = 0;
  form.timer.onTimer = [&] {
    form.setCaption("tick " + std::to_string(++ticks));
    if (ticks == 3) {
      form.close();
    }
  };
  form.timer.setInterval(10);
  const auto start = Clock::now();
  EXPECT_EQ(app.run(), 0);
  EXPECT_GE(Clock::now() - start, 30ms) << "the ticks came early";
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(echoed, (std::vector<std::string>{"tick 1", "tick 2", "tick 3"}));
  EXPECT_EQ(backend.mainPeer()->captions(), echoed);
  EXPECT_TRUE(backend.mainPeer()->closed());
}

TEST(NullBackendTest, RunEndsWithAnErrorWhenNothingCouldCloseTheForm) {
  NullBackend backend({"kamdol"});
  Application app(backend);
  auto& form = app.createForm<TestForm>();
  EXPECT_EQ(app.run(), 1);
  EXPECT_FALSE(form.closed());
}

TEST(NullBackendTest, InputReachesTheMainForm) {
  NullBackend backend({"kamdol", "30"}, ClockKind::kManual);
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

TEST(NullBackendTest, AMessageIsRecordedAndTheUserTakesTimeOverIt) {
  NullBackend backend({"kamdol"}, ClockKind::kManual);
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

// Timers, one-shot wake-ups and a watch's timeout share one schedule on the manual clock:
// each runs at its own due time, ties in the order they were armed.
TEST(NullBackendTest, TheManualClockRunsEveryWakeUpAtItsTime) {
  NullBackend backend({}, ClockKind::kManual);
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
  auto watch = backend.createFdWatch();
  watch->watch(-1, 0, 50ms, at("timeout"));
  backend.advance(80ms);
  EXPECT_EQ(order, (std::vector<std::string>{"early@10", "timer@40", "call@40", "timeout@50",
                                             "timer@80"}));
  EXPECT_EQ(backend.nextWakeUp(), Clock::time_point{} + 120ms);
  timer.setInterval(0);
  EXPECT_EQ(backend.nextWakeUp(), std::nullopt);
}

}  // namespace
}  // namespace kamdol::toolkit::null
