#include "kamdol/ui/kmain.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "expected_caption.h"
#include "recording_actions.h"
#include "recording_backend.h"

namespace kamdol::Kmain {
namespace {

using namespace std::chrono_literals;

using fakes::expectedTimeCaption;

using testing::RecordingActions;

using Calls = std::vector<std::string>;

// The program as its entry starts it, on the null backend with a clock moved by hand.
class MainWindowTest : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), "kamdol");
    app.reset();  // a second start: the old program goes before its backend
    backend = std::make_unique<testing::RecordingBackend>(std::move(args));
    app = std::make_unique<toolkit::Application>(*backend);
    app->initialize();
    app->setTitle("K a m d o l");
    form = &app->createForm<TForm1>(actions);
    app->run();
  }
  void advance(toolkit::Clock::duration by) { backend->advance(by); }
  const std::string& caption() const { return form->caption(); }
  int position() const { return form->ProgressBar1.position(); }
  int interval() const { return form->Timer1.interval(); }

  RecordingActions actions;
  std::unique_ptr<testing::RecordingBackend> backend;
  std::unique_ptr<toolkit::Application> app;
  TForm1* form = nullptr;
};

TEST_F(MainWindowTest, CreationArmsTheCountdownFromTheLaunchOptions) {
  start({"30", "T"});
  EXPECT_EQ(WaitSeconds, 30);
  EXPECT_TRUE(TrashClearFlag);
  EXPECT_EQ(form->ProgressBar1.min(), 0);
  EXPECT_EQ(form->ProgressBar1.max(), 300);
  EXPECT_EQ(position(), 300);
  EXPECT_EQ(interval(), 100);
  EXPECT_EQ(caption(), "K a m d o l") << "the stored caption stays until the first tick";
  EXPECT_EQ(backend->title(), "K a m d o l");
  EXPECT_EQ(form->focused(), &form->btnCancel);

  start({});
  EXPECT_EQ(WaitSeconds, 10);
  EXPECT_FALSE(TrashClearFlag);
  EXPECT_EQ(form->ProgressBar1.max(), 100);
}

// What the windows on screen do not show: the component and tab orders, the character set
// and the stored shortcut codes. Sizes, places and stacking are checked on the real windows
// by the backends' tests.
TEST_F(MainWindowTest, TheStoredLayout) {
  start({});
  EXPECT_EQ(form->layout().font.charset, toolkit::Charset::kShiftJis);

  struct Expected {
    toolkit::Control* control;
    int tabOrder;
    const char* caption;
  };
  const Expected expected[] = {
      {&form->ProgressBar1, 6, nullptr},   {&form->btnShutdown, 3, "Shut&down"},
      {&form->btnCancel, 0, "&Cancel"},    {&form->btnReboot, 4, "&Reboot"},
      {&form->btnStop, 1, "&Stop"},        {&form->btnVersion, 5, "&Version"},
      {&form->btnTrash, 2, "&TrashClear"},
  };
  ASSERT_EQ(form->controls().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(form->controls()[i], e.control) << "component order at " << i;
    EXPECT_EQ(e.control->tabOrder(), e.tabOrder) << e.control->name();
    if (e.caption != nullptr) {
      EXPECT_EQ(static_cast<toolkit::Button*>(e.control)->caption(), e.caption);
    }
  }
  EXPECT_FALSE(form->ProgressBar1.tabStop());

  const std::pair<MenuItem*, int> items[] = {
      {&form->mnuClose, 16451},    {&form->mnuStop, 16467},   {&form->mnuTrashClear, 16468},
      {&form->mnuShutdown, 16452}, {&form->mnuReboot, 16466}, {&form->mnuVersion, 16470}};
  ASSERT_EQ(form->MainMenu1.items().size(), std::size(items));
  for (std::size_t i = 0; i < std::size(items); ++i) {
    EXPECT_EQ(form->MainMenu1.items()[i], items[i].first);
    EXPECT_EQ(items[i].first->shortCut(), items[i].second) << items[i].first->name();
    EXPECT_FALSE(items[i].first->visible());
    EXPECT_TRUE(items[i].first->enabled());
  }
}

TEST_F(MainWindowTest, CountsDownToAShutdownRequest) {
  start({"10"});
  advance(100ms);
  EXPECT_EQ(caption(), expectedTimeCaption("9.9"));
  advance(9800ms);
  EXPECT_EQ(caption(), expectedTimeCaption("0.1"));
  EXPECT_TRUE(actions.calls.empty());
  advance(100ms);
  EXPECT_EQ(caption(), expectedTimeCaption("0.0"));
  EXPECT_EQ(actions.calls, (Calls{"shutdown"})) << "no trash request without T";
  EXPECT_EQ(interval(), 0);
  EXPECT_EQ(form->btnStop.caption(), "&Stop");
  EXPECT_FALSE(backend->mainPeer()->closed()) << "the window stays until the system closes it";
}

TEST_F(MainWindowTest, WithTheSwitchTheTrashIsEmptiedFirst) {
  start({"T", "0"});
  advance(100ms);
  EXPECT_EQ(caption(), expectedTimeCaption("0.0"));
  EXPECT_EQ(interval(), 0);
  EXPECT_EQ(actions.calls, (Calls{"trash"})) << "the shutdown waits for the emptying";
  advance(1min);
  EXPECT_EQ(actions.calls, (Calls{"trash"}));
  actions.finishEmptying();
  EXPECT_EQ(actions.calls, (Calls{"trash", "shutdown"}));
  EXPECT_EQ(actions.owners.at(0), form->nativeHandle());
  EXPECT_NE(actions.owners.at(0), nullptr);
}

TEST_F(MainWindowTest, PauseKeepsThePositionAndTheLastCaption) {
  start({"10"});
  advance(250ms);
  form->btnStop.click();
  EXPECT_EQ(interval(), 0);
  EXPECT_EQ(form->btnStop.caption(), "Go(&s)");
  EXPECT_EQ(form->mnuStop.caption(), "&Stop") << "the menu item keeps its caption";
  advance(1min);
  EXPECT_EQ(position(), 98);
  EXPECT_EQ(caption(), expectedTimeCaption("9.8"));
  form->mnuStop.click();
  EXPECT_EQ(form->btnStop.caption(), "&Stop");
  advance(99ms);
  EXPECT_EQ(position(), 98) << "resuming waits a full period";
  advance(1ms);
  EXPECT_EQ(position(), 97);
}

TEST_F(MainWindowTest, VersionHoldsARunningCountdownAndResumesIt) {
  start({"10"});
  advance(300ms);
  backend->whileMessageIsUp = [this] {
    EXPECT_EQ(interval(), 0);
    advance(5s);
  };
  form->btnVersion.click();
  ASSERT_EQ(backend->messages().size(), 1u);
  EXPECT_EQ(backend->messages()[0].title, "K a m d o l");
  EXPECT_EQ(backend->messages()[0].text.rfind("Kamdol ver.1.2 ", 0), 0u);
  EXPECT_EQ(position(), 97) << "no tick while the message is up";
  EXPECT_EQ(interval(), 100);
  advance(100ms);
  EXPECT_EQ(position(), 96);
}

TEST_F(MainWindowTest, VersionLeavesAPausedCountdownPaused) {
  start({"10"});
  advance(100ms);
  form->procStop();
  form->mnuVersion.click();
  EXPECT_EQ(interval(), 0);
  EXPECT_EQ(form->btnStop.caption(), "Go(&s)");
  advance(1s);
  EXPECT_EQ(position(), 99);
}

TEST_F(MainWindowTest, ShutdownNowNeverEmptiesTheTrash) {
  start({"30", "T"});
  advance(1s);
  form->btnShutdown.click();
  EXPECT_EQ(caption(), "K a m d o l ... S h u t d o w n");
  EXPECT_EQ(actions.calls, (Calls{"shutdown"}));
  EXPECT_FALSE(TrashClearFlag);
  EXPECT_EQ(interval(), 0);
  // Refused by the system: resuming counts on from where it stood, and the expiry then
  // makes no trash request either.
  advance(5s);
  EXPECT_EQ(position(), 290);
  form->procStop();
  advance(29s);
  EXPECT_EQ(actions.calls, (Calls{"shutdown", "shutdown"}));
}

TEST_F(MainWindowTest, TrashNowEmptiesNowAndAgainAtExpiry) {
  start({"1", "T"});
  advance(300ms);
  form->btnTrash.click();
  EXPECT_EQ(actions.calls, (Calls{"trash"}));
  EXPECT_EQ(interval(), 100) << "the countdown goes on";
  EXPECT_EQ(caption(), expectedTimeCaption("0.7")) << "the caption is untouched";
  actions.finishEmptying();
  advance(700ms);
  actions.finishEveryEmptying();
  EXPECT_EQ(actions.calls, (Calls{"trash", "trash", "shutdown"}));
}

TEST_F(MainWindowTest, ARefusedShutdownAtExpiryRunsAgainWhenResumed) {
  start({"0", "T"});
  advance(100ms);
  actions.finishEmptying();
  EXPECT_EQ(actions.calls, (Calls{"trash", "shutdown"}));
  EXPECT_EQ(form->btnStop.caption(), "&Stop");
  form->btnStop.click();  // the interval is 0, so this resumes
  EXPECT_EQ(form->btnStop.caption(), "&Stop");
  advance(100ms);
  actions.finishEmptying();
  EXPECT_EQ(position(), 0);
  EXPECT_EQ(caption(), expectedTimeCaption("0.0"));
  EXPECT_EQ(actions.calls, (Calls{"trash", "shutdown", "trash", "shutdown"}));
}

TEST_F(MainWindowTest, RebootNowStopsTheCountdownAndKeepsTheSwitch) {
  start({"T"});
  advance(200ms);
  form->mnuReboot.click();
  EXPECT_EQ(caption(), "K a m d o l ... R e b o o t");
  EXPECT_EQ(actions.calls, (Calls{"restart"}));
  EXPECT_EQ(interval(), 0);
  EXPECT_TRUE(TrashClearFlag);
  form->procStop();
  advance(9700ms);
  EXPECT_EQ(actions.calls, (Calls{"restart"})) << "resumed from 9.8 seconds";
  advance(100ms);
  actions.finishEmptying();
  EXPECT_EQ(actions.calls, (Calls{"restart", "trash", "shutdown"}));
}

TEST_F(MainWindowTest, CloseWritesItsCaptionAndClosesWithoutRequests) {
  start({"T"});
  form->btnCancel.click();
  EXPECT_EQ(caption(), "K a m d o l ... C l o s e");
  EXPECT_TRUE(backend->mainPeer()->closed());
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(MainWindowTest, RequestsMadeWhileStoppedLeaveTheTimerStopped) {
  start({});
  form->procStop();
  form->Kamdol();
  EXPECT_EQ(interval(), 0);
  form->reboot();
  EXPECT_EQ(interval(), 0);
  EXPECT_EQ(actions.calls, (Calls{"shutdown", "restart"}));
}

// The keys of the window, from each place the focus can be.
struct KeyCase {
  const char* name;
  toolkit::KeyEvent event;
  const char* focusedBefore;  // a control's name
  Calls calls;                // requests made
  const char* caption;        // the window caption afterwards, or null for unchanged
  const char* focusedAfter;   // or null for unchanged
  bool paused = false;
  bool passesOn = false;  // the form leaves the key to the system (Alt+F4...)
  int messages = 0;       // message boxes shown
};

void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << c.name;
}

class MainWindowKeysTest : public MainWindowTest, public ::testing::WithParamInterface<KeyCase> {
 protected:
  toolkit::Control* control(const std::string& name) {
    for (auto* c : form->controls()) {
      if (c->name() == name) {
        return c;
      }
    }
    return nullptr;
  }
};

toolkit::KeyEvent plain(int key) {
  return {.key = key};
}
toolkit::KeyEvent ctrl(int key) {
  return {.key = key, .ctrl = true};
}
toolkit::KeyEvent alt(int key) {
  return {.key = key, .alt = true};
}
toolkit::KeyEvent shift(int key) {
  return {.key = key, .shift = true};
}

constexpr const char* kClosed = "K a m d o l ... C l o s e";
constexpr const char* kShutdown = "K a m d o l ... S h u t d o w n";
constexpr const char* kReboot = "K a m d o l ... R e b o o t";

TEST_P(MainWindowKeysTest, Key) {
  const auto& c = GetParam();
  start({});
  form->setFocus(control(c.focusedBefore));
  const std::string before = caption();
  const bool used = form->keyDown(c.event);
  EXPECT_EQ(actions.calls, c.calls);
  EXPECT_EQ(caption(), c.caption ? std::string(c.caption) : before);
  EXPECT_EQ(form->focused()->name(), c.focusedAfter ? c.focusedAfter : c.focusedBefore);
  EXPECT_EQ(interval() == 0, c.paused);
  EXPECT_EQ(backend->mainPeer()->closed(), c.caption == kClosed);
  EXPECT_EQ(used, !c.passesOn);
  EXPECT_EQ(backend->messages().size(), static_cast<std::size_t>(c.messages));
}

INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowKeysTest,
    ::testing::Values(
        KeyCase{"CtrlC", ctrl('C'), "btnStop", {}, kClosed, nullptr},
        KeyCase{"CtrlS", ctrl('S'), "btnCancel", {}, nullptr, nullptr, true},
        KeyCase{"CtrlT", ctrl('T'), "btnCancel", {"trash"}, nullptr, nullptr},
        KeyCase{"CtrlD", ctrl('D'), "btnCancel", {"shutdown"}, kShutdown, nullptr, true},
        KeyCase{"CtrlR", ctrl('R'), "btnCancel", {"restart"}, kReboot, nullptr, true},
        KeyCase{"CtrlShiftC",
                {.key = 'C', .shift = true, .ctrl = true},
                "btnCancel",
                {},
                nullptr,
                nullptr,
                false,
                true},
        KeyCase{"CtrlAltD",
                {.key = 'D', .ctrl = true, .alt = true},
                "btnCancel",
                {},
                nullptr,
                nullptr,
                false,
                true},
        KeyCase{"CtrlX", ctrl('X'), "btnCancel", {}, nullptr, nullptr, false, true},
        KeyCase{"CtrlV", ctrl('V'), "btnStop", {}, nullptr, nullptr, false, false, 1},
        KeyCase{"AltC", alt('C'), "btnTrash", {}, kClosed, nullptr},
        KeyCase{"AltS", alt('S'), "btnCancel", {}, nullptr, nullptr, true},
        KeyCase{"AltD", alt('D'), "btnCancel", {"shutdown"}, kShutdown, nullptr, true},
        KeyCase{"AltShiftR",
                {.key = 'R', .shift = true, .alt = true},
                "btnCancel",
                {"restart"},
                kReboot,
                nullptr,
                true},
        KeyCase{"AltV", alt('V'), "btnCancel", {}, nullptr, nullptr, false, false, 1},
        KeyCase{"AltT", alt('T'), "btnReboot", {"trash"}, nullptr, nullptr},
        KeyCase{"AltR", alt('R'), "btnCancel", {"restart"}, kReboot, nullptr, true},
        KeyCase{"AltQ", alt('Q'), "btnCancel", {}, nullptr, nullptr, false, true},
        KeyCase{"AltF4", alt(toolkit::key::kF4), "btnCancel", {}, nullptr, nullptr, false, true},
        // Alt+Space opens the system menu; neither it nor Alt+Enter presses a button.
        KeyCase{
            "AltSpace", alt(toolkit::key::kSpace), "btnCancel", {}, nullptr, nullptr, false, true},
        KeyCase{
            "AltEnter", alt(toolkit::key::kEnter), "btnReboot", {}, nullptr, nullptr, false, true},
        // A key held down acts once, on its first press: these are its repeats.
        KeyCase{"SpaceHeld",
                {.key = toolkit::key::kSpace, .repeat = true},
                "btnStop",
                {},
                nullptr,
                nullptr},
        KeyCase{"CtrlDHeld",
                {.key = 'D', .ctrl = true, .repeat = true},
                "btnCancel",
                {},
                nullptr,
                nullptr},
        KeyCase{"DHeld", {.key = 'D', .repeat = true}, "btnCancel", {}, nullptr, nullptr},
        KeyCase{"TabHeld",
                {.key = toolkit::key::kTab, .repeat = true},
                "btnCancel",
                {},
                nullptr,
                nullptr},
        // A letter alone is an access key wherever the focus is, in either case.
        KeyCase{"D", plain('D'), "btnVersion", {"shutdown"}, kShutdown, nullptr, true},
        KeyCase{"ShiftD", shift('D'), "btnStop", {"shutdown"}, kShutdown, nullptr, true},
        KeyCase{"TOnBar", plain('T'), "ProgressBar1", {"trash"}, nullptr, nullptr},
        KeyCase{"Q", plain('Q'), "btnCancel", {}, nullptr, nullptr},
        // Enter and Space press only the focused button; Escape nothing.
        KeyCase{
            "Enter", plain(toolkit::key::kEnter), "btnReboot", {"restart"}, kReboot, nullptr, true},
        KeyCase{"Space", plain(toolkit::key::kSpace), "btnCancel", {}, kClosed, nullptr},
        KeyCase{"EnterOnBar", plain(toolkit::key::kEnter), "ProgressBar1", {}, nullptr, nullptr},
        KeyCase{"Escape", plain(toolkit::key::kEscape), "btnStop", {}, nullptr, nullptr},
        // Tab visits the buttons only; the arrows the progress bar too.
        KeyCase{"Tab", plain(toolkit::key::kTab), "btnCancel", {}, nullptr, "btnStop"},
        KeyCase{"TabWraps", plain(toolkit::key::kTab), "btnVersion", {}, nullptr, "btnCancel"},
        KeyCase{"TabFromBar", plain(toolkit::key::kTab), "ProgressBar1", {}, nullptr, "btnCancel"},
        KeyCase{"ShiftTab", shift(toolkit::key::kTab), "btnCancel", {}, nullptr, "btnVersion"},
        KeyCase{"ShiftTabBack", shift(toolkit::key::kTab), "btnShutdown", {}, nullptr, "btnTrash"},
        KeyCase{"Right", plain(toolkit::key::kRight), "btnVersion", {}, nullptr, "ProgressBar1"},
        KeyCase{"Down", plain(toolkit::key::kDown), "ProgressBar1", {}, nullptr, "btnCancel"},
        KeyCase{"Left", plain(toolkit::key::kLeft), "btnCancel", {}, nullptr, "ProgressBar1"},
        KeyCase{"Up", plain(toolkit::key::kUp), "btnTrash", {}, nullptr, "btnStop"},
        // Only the bare arrows move the focus.
        KeyCase{"CtrlRight", ctrl(toolkit::key::kRight), "btnCancel", {}, nullptr, nullptr},
        KeyCase{"AltRight", alt(toolkit::key::kRight), "btnCancel", {}, nullptr, nullptr},
        KeyCase{"ShiftDown", shift(toolkit::key::kDown), "btnStop", {}, nullptr, nullptr},
        KeyCase{"CtrlLeft", ctrl(toolkit::key::kLeft), "btnStop", {}, nullptr, nullptr}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainWindowTest, HoldingAKeyDownGivesOneCommand) {
  start({});
  form->keyDown(ctrl('T'));
  for (int i = 0; i < 30; ++i) {
    EXPECT_TRUE(form->keyDown({.key = 'T', .ctrl = true, .repeat = true}));
  }
  EXPECT_EQ(actions.calls, (Calls{"trash"}));
}

// The last tick of "1 T" is already due when the user closes: it must not run, or the
// trash would be emptied and the shutdown asked for after Cancel.
TEST_F(MainWindowTest, ATickDueAtCloseNeverRuns) {
  struct Case {
    const char* name;
    void (*close)(TForm1&);
  };
  for (const Case c : {Case{"Cancel", [](TForm1& f) { f.btnCancel.click(); }},
                       Case{"CtrlC", [](TForm1& f) { f.keyDown(ctrl('C')); }},
                       Case{"close box", [](TForm1& f) { f.closedNatively(); }}}) {
    SCOPED_TRACE(c.name);
    actions.calls.clear();
    start({"1", "T"});
    advance(900ms);
    ASSERT_EQ(position(), 1);
    c.close(*form);
    form->Timer1.fire();  // a wake-up the event loop had already taken in
    advance(10s);
    EXPECT_EQ(position(), 1);
    EXPECT_TRUE(actions.calls.empty());
    // Nothing reaches the closed window's controls either.
    form->buttonClicked(form->btnShutdown);
    form->keyDown(ctrl('D'));
    EXPECT_TRUE(actions.calls.empty());
  }
}

TEST_F(MainWindowTest, AltSResumesUnderThePausedCaption) {
  start({});
  form->keyDown(ctrl('S'));
  EXPECT_EQ(form->btnStop.caption(), "Go(&s)");
  form->keyDown(alt('S'));
  EXPECT_EQ(interval(), 100);
  form->keyDown(plain('S'));
  EXPECT_EQ(interval(), 0);
  form->keyDown(ctrl('S'));
  EXPECT_EQ(interval(), 100);
}

// Commands given while an emptying started by TrashClear runs, 5 s into a 30 s countdown.
struct DuringEmptyingCase {
  const char* name;
  std::vector<std::string> args;  // launch options
  std::function<void(TForm1&, testing::RecordingBackend&)> commands;
  Calls whileEmptying;       // requests made before the emptying ends
  Calls afterwards;          // once every emptying has ended
  int interval;              // Timer1's, right after the commands
  std::string caption = {};  // the window's, or empty for unchecked
  bool closed = false;
};

void PrintTo(const DuringEmptyingCase& c, std::ostream* os) {
  *os << c.name;
}

class MainWindowDuringEmptyingTest : public MainWindowTest,
                                     public ::testing::WithParamInterface<DuringEmptyingCase> {};

TEST_P(MainWindowDuringEmptyingTest, Commands) {
  const auto& c = GetParam();
  start(c.args);
  advance(5s);
  form->btnTrash.click();
  ASSERT_TRUE(actions.emptying());
  c.commands(*form, *backend);
  EXPECT_EQ(actions.calls, c.whileEmptying);
  EXPECT_EQ(interval(), c.interval);
  if (!c.caption.empty()) {
    EXPECT_EQ(caption(), c.caption);
  }
  EXPECT_EQ(backend->mainPeer()->closed(), c.closed);
  actions.finishEveryEmptying();
  EXPECT_EQ(actions.calls, c.afterwards);
}

constexpr const char* kShutdownCaption = "K a m d o l ... S h u t d o w n";
constexpr const char* kRebootCaption = "K a m d o l ... R e b o o t";
constexpr const char* kCloseCaption = "K a m d o l ... C l o s e";

INSTANTIATE_TEST_SUITE_P(
    Table, MainWindowDuringEmptyingTest,
    ::testing::Values(
        DuringEmptyingCase{"NothingElse",
                           {"30"},
                           [](TForm1&, testing::RecordingBackend&) {},
                           {"trash"},
                           {"trash"},
                           100},
        DuringEmptyingCase{"CancelEndsItWithoutARequest",
                           {"30", "T"},
                           [](TForm1& f, testing::RecordingBackend&) { f.btnCancel.click(); },
                           {"trash", "abandon"},
                           {"trash", "abandon"},
                           100,
                           kCloseCaption,
                           true},
        DuringEmptyingCase{"ShutdownNowThenCancel",
                           {"30"},
                           [](TForm1& f, testing::RecordingBackend&) {
                             f.btnShutdown.click();
                             f.keyDown({.key = 'C', .ctrl = true});
                           },
                           {"trash", "abandon"},
                           {"trash", "abandon"},
                           0,
                           kCloseCaption,
                           true},
        DuringEmptyingCase{"TrashClearEmptiesOnceMoreAfterIt",
                           {"30"},
                           [](TForm1& f, testing::RecordingBackend&) {
                             f.btnTrash.click();
                             f.mnuTrashClear.click();
                           },
                           {"trash"},
                           {"trash", "trash"},
                           100},
        DuringEmptyingCase{"ExpiryWithTEmptiesAgainThenShutsDown",
                           {"30", "T"},
                           [](TForm1&, testing::RecordingBackend& b) { b.advance(25s); },
                           {"trash"},
                           {"trash", "trash", "shutdown"},
                           0,
                           expectedTimeCaption("0.0")},
        DuringEmptyingCase{"ExpiryWithoutTShutsDownAfterIt",
                           {"30"},
                           [](TForm1&, testing::RecordingBackend& b) { b.advance(25s); },
                           {"trash"},
                           {"trash", "shutdown"},
                           0},
        DuringEmptyingCase{"ShutdownNowWaitsForIt",
                           {"30", "T"},
                           [](TForm1& f, testing::RecordingBackend&) { f.btnShutdown.click(); },
                           {"trash"},
                           {"trash", "shutdown"},
                           0,
                           kShutdownCaption},
        DuringEmptyingCase{"TrashClearThenShutdownNowInThatOrder",
                           {"30"},
                           [](TForm1& f, testing::RecordingBackend&) {
                             f.btnTrash.click();
                             f.mnuShutdown.click();
                           },
                           {"trash"},
                           {"trash", "trash", "shutdown"},
                           0,
                           kShutdownCaption},
        DuringEmptyingCase{"RestartNowWaitsForIt",
                           {"30", "T"},
                           [](TForm1& f, testing::RecordingBackend&) { f.btnReboot.click(); },
                           {"trash"},
                           {"trash", "restart"},
                           0,
                           kRebootCaption},
        DuringEmptyingCase{"StopActsAtOnce",
                           {"30"},
                           [](TForm1& f, testing::RecordingBackend& b) {
                             f.btnStop.click();
                             b.advance(30s);
                           },
                           {"trash"},
                           {"trash"},
                           0},
        DuringEmptyingCase{"GoActsAtOnce",
                           {"30"},
                           [](TForm1& f, testing::RecordingBackend& b) {
                             f.btnStop.click();
                             f.btnStop.click();
                             b.advance(1s);
                           },
                           {"trash"},
                           {"trash"},
                           100},
        DuringEmptyingCase{"VersionActsAtOnce",
                           {"30"},
                           [](TForm1& f, testing::RecordingBackend&) { f.btnVersion.click(); },
                           {"trash"},
                           {"trash"},
                           100}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(MainWindowTest, DuringAnEmptyingTheCountdownGoesOnAndVersionShows) {
  start({"30"});
  form->btnTrash.click();
  advance(1s);
  EXPECT_EQ(position(), 290);
  form->btnVersion.click();
  EXPECT_EQ(backend->messages().size(), 1u);
  EXPECT_EQ(form->btnStop.caption(), "&Stop");
}

// The close box while a shutdown waits for the emptying: the emptying may still end before
// the window is gone, and then nothing is asked for.
TEST_F(MainWindowTest, AnEmptyingEndingAfterTheCloseBoxAsksForNothing) {
  start({"30", "T"});
  form->btnTrash.click();
  form->btnShutdown.click();
  form->closedNatively();
  actions.finishEmptying();
  EXPECT_EQ(actions.calls, (Calls{"trash"}));
}

TEST_F(MainWindowTest, AnEmptyingStillRunningWhenTheWindowGoesIsAbandoned) {
  start({"30"});
  form->btnTrash.click();
  app.reset();
  EXPECT_EQ(actions.calls, (Calls{"trash", "abandon"}));
  EXPECT_FALSE(actions.emptying());
}

// The session manager's question leaves everything as it was; the session's end then closes
// the window as its close box does: no request of its own, the one waiting for the emptying
// dropped, and the emptying ended with the program.
TEST_F(MainWindowTest, TheSessionsEndIsAgreedToAtOnceAndEndsTheProgramWithNoRequest) {
  start({"30", "T"});
  advance(1s);
  form->btnTrash.click();
  form->btnShutdown.click();
  const std::string shown = caption();
  form->btnStop.click();  // Go: running again
  ASSERT_EQ(interval(), 100);
  EXPECT_TRUE(form->sessionEndQueried());
  EXPECT_EQ(interval(), 100) << "the question stopped the countdown";
  EXPECT_EQ(caption(), shown);
  form->sessionEnded();
  EXPECT_TRUE(form->closed());
  EXPECT_EQ(caption(), shown) << "not the Close command's caption";
  advance(10s);
  EXPECT_EQ(position(), 290) << "a tick after the session's end";
  app.reset();
  EXPECT_EQ(actions.calls, (Calls{"trash", "abandon"}));
}

}  // namespace
}  // namespace kamdol::Kmain
