// The null backend as the dry run runs on it: run() on the real clock until the main form
// closes, each caption and message box a line of output, and the system's side (work from
// the loop later, the end of the session).
#include "kamdol/toolkit/null/null_backend.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kamdol/toolkit/application.h"
#include "one_button_form.h"

namespace kamdol::toolkit::null {
namespace {

using namespace std::chrono_literals;

using TestForm = kamdol::testing::OneButtonForm;

TEST(NullBackendTest, RunOnTheRealClockEndsWhenTheMainFormCloses) {
  std::ostringstream out;
  NullBackend backend({"kamdol"}, out);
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
  EXPECT_EQ(out.str(), "caption: tick 1\ncaption: tick 2\ncaption: tick 3\n");
  EXPECT_TRUE(form.closed());
}

TEST(NullBackendTest, RunEndsWithAnErrorWhenNothingCouldCloseTheForm) {
  std::ostringstream out;
  NullBackend backend({"kamdol"}, out);
  Application app(backend);
  auto& form = app.createForm<TestForm>();
  EXPECT_EQ(app.run(), 1);
  EXPECT_FALSE(form.closed());
}

// What the dry run's requests rely on: a message is a line and returns at once, work runs
// from the loop, and the end of the session closes the main form.
TEST(NullBackendTest, MessagesAreLinesAndTheSessionEndClosesTheMainForm) {
  std::ostringstream out;
  NullBackend backend({"kamdol", "30"}, out);
  Application app(backend);
  app.initialize();
  EXPECT_EQ(app.paramStr(1), "30");
  auto& form = app.createForm<TestForm>();
  app.messageBox("hello");
  EXPECT_EQ(out.str(), "message: hello\n");
  std::vector<std::string> order;
  backend.callAfter(0ms, [&] {
    order.push_back("end");
    backend.endSession();
    backend.endSession();
  });
  EXPECT_TRUE(order.empty()) << "ran from inside callAfter()";
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(order, (std::vector<std::string>{"end"}));
  EXPECT_TRUE(form.closed());
}

}  // namespace
}  // namespace kamdol::toolkit::null
