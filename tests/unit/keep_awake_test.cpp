// The main window keeps the system awake exactly while the countdown runs: every command
// that stops or starts it, told through Timer1's interval, and Close.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "kamdol/actions/keep_awake.h"
#include "kamdol/toolkit/timer.h"
#include "kamdol/ui/kmain.h"
#include "recording_actions.h"
#include "recording_backend.h"

namespace kamdol::Kmain {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;
using testing::RecordingActions;

// Keep-awake calls and system requests in one list, so the order between them shows.
struct Journal {
  Events events;
  bool held = false;
};

class RecordingKeepAwake : public actions::KeepAwake {
 public:
  explicit RecordingKeepAwake(Journal& journal) : journal_(journal) {}
  void hold() override {
    journal_.events.push_back("hold");
    journal_.held = true;
  }
  void release() override {
    journal_.events.push_back("release");
    journal_.held = false;
  }

 private:
  Journal& journal_;
};

struct Program {
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), "kamdol");
    backend = std::make_unique<testing::RecordingBackend>(std::move(args));
    app = std::make_unique<toolkit::Application>(*backend);
    app->initialize();
    form = &app->createForm<TForm1>(actions, &keepAwake);
    app->run();
    backend->whileMessageIsUp = [this] {
      journal.events.push_back(journal.held ? "message, held" : "message, released");
    };
  }
  void advance(toolkit::Clock::duration by) { backend->advance(by); }
  // The program's end after the window has closed: the application goes, and the window
  // with it.
  void end() { app.reset(); }

  Journal journal;
  RecordingKeepAwake keepAwake{journal};
  RecordingActions actions{journal.events};
  std::unique_ptr<testing::RecordingBackend> backend;
  std::unique_ptr<toolkit::Application> app;
  TForm1* form = nullptr;
};

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::function<void(Program&)> steps;
  Events expected;  // after the creation's "hold"
};

std::ostream& operator<<(std::ostream& out, const Case& c) {
  return out << c.name;
}

class KeepAwakeSequenceTest : public ::testing::TestWithParam<Case> {};

TEST_P(KeepAwakeSequenceTest, FollowsTheCountdown) {
  const Case& c = GetParam();
  Program program(c.args);
  ASSERT_EQ(program.journal.events, (Events{"hold"})) << "the countdown starts at creation";
  program.journal.events.clear();

  c.steps(program);
  EXPECT_EQ(program.journal.events, c.expected);
  if (program.app) {
    EXPECT_EQ(program.journal.held, program.form->Timer1.interval() != 0)
        << "held exactly while the countdown runs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    MainWindow, KeepAwakeSequenceTest,
    ::testing::Values(
        Case{"StartAndCountOn", {"10"}, [](Program& p) { p.advance(5s); }, {}},
        Case{"Stop", {"10"}, [](Program& p) { p.form->btnStop.click(); }, {"release"}},
        Case{"StopThenGo",
             {"10"},
             [](Program& p) {
               p.form->btnStop.click();
               p.advance(1s);
               p.form->mnuStop.click();
             },
             {"release", "hold"}},
        Case{"VersionWhileRunning",
             {"10"},
             [](Program& p) { p.form->btnVersion.click(); },
             {"release", "message, released", "hold"}},
        Case{"VersionWhilePaused",
             {"10"},
             [](Program& p) {
               p.form->btnStop.click();
               p.form->mnuVersion.click();
             },
             {"release", "message, released"}},
        Case{"Expiry", {"1"}, [](Program& p) { p.advance(1s); }, {"release", "shutdown"}},
        Case{"ExpiryWithTheSwitch",
             {"0", "T"},
             [](Program& p) {
               p.advance(100ms);
               p.actions.finishEmptying();
             },
             {"release", "trash", "shutdown"}},
        Case{"ShutdownNow",
             {"10"},
             [](Program& p) { p.form->btnShutdown.click(); },
             {"release", "shutdown"}},
        Case{"RestartNow",
             {"10"},
             [](Program& p) { p.form->mnuReboot.click(); },
             {"release", "restart"}},
        Case{"RefusedShutdownThenGo",
             {"10"},
             [](Program& p) {
               p.form->mnuShutdown.click();
               p.advance(3s);
               p.form->btnStop.click();
               p.advance(10s);
             },
             {"release", "shutdown", "hold", "release", "shutdown"}},
        Case{"TrashNowKeepsCounting",
             {"10"},
             [](Program& p) {
               p.form->btnTrash.click();
               p.actions.finishEmptying();
               p.advance(1s);
             },
             {"trash"}},
        Case{"Close",
             {"10"},
             [](Program& p) {
               p.form->btnCancel.click();
               EXPECT_TRUE(p.backend->mainPeer()->closed());
               p.end();
             },
             {"release"}},
        Case{"CloseWhilePaused",
             {"10"},
             [](Program& p) {
               p.form->btnStop.click();
               p.form->mnuClose.click();
               p.end();
             },
             // A second release is harmless: both calls may be made in any order.
             {"release", "release"}}),
    [](const ::testing::TestParamInfo<Case>& test) { return std::string(test.param.name); });

TEST(KeepAwakeTest, AWindowWithoutOneCountsAsBefore) {
  testing::RecordingBackend backend({"kamdol", "0"});
  toolkit::Application app(backend);
  app.initialize();
  Journal journal;
  RecordingActions actions(journal.events);
  auto& form = app.createForm<TForm1>(actions);
  app.run();
  backend.advance(100ms);
  EXPECT_EQ(journal.events, (Events{"shutdown"}));
  EXPECT_EQ(form.Timer1.interval(), 0);
}

// The hook the window follows: it hears of real changes only.
TEST(TimerIntervalObserverTest, HearsOfRealChangesOnly) {
  toolkit::Timer timer(250);
  std::vector<int> heard;
  timer.onIntervalChanged = [&] { heard.push_back(timer.interval()); };
  timer.setInterval(250);
  timer.setInterval(100);
  timer.setInterval(100);
  timer.setInterval(0);
  timer.setInterval(0);
  timer.setInterval(100);
  EXPECT_EQ(heard, (std::vector<int>{100, 0, 100}));
}

}  // namespace
}  // namespace kamdol::Kmain
