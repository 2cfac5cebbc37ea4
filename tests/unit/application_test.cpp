// The steps the portable part asks of a backend, in their order: showing the main form,
// and a message box over an always-on-top one. A backend that only writes down what it
// is asked shows the order as every backend receives it.
#include "kamdol/toolkit/application.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kamdol/toolkit/button.h"
#include "kamdol/toolkit/progress_bar.h"

namespace kamdol::toolkit {
namespace {

using Log = std::vector<std::string>;

class LoggingPeer : public FormPeer {
 public:
  explicit LoggingPeer(Log& log) : log_(log) {}
  void captionChanged() override {}
  void controlChanged(Control& control) override { log_.push_back("mirror " + control.name()); }
  void focusChanged(Control* control) override {
    log_.push_back("focus " + (control != nullptr ? control->name() : std::string("none")));
  }
  void centre() override { log_.push_back("centre"); }
  void show() override { log_.push_back("show"); }
  void setKeptOnTop(bool onTop) override { log_.push_back(onTop ? "on top" : "not on top"); }
  void restore() override { log_.push_back("restore"); }
  void close() override { log_.push_back("close"); }
  void* nativeHandle() override { return this; }

 private:
  Log& log_;
};

class LoggingBackend : public Backend {
 public:
  std::vector<std::string> arguments() override { return {"kamdol"}; }
  void setTitle(const std::string&) override {}
  std::unique_ptr<FormPeer> createPeer(Form&) override {
    return std::make_unique<LoggingPeer>(log);
  }
  std::unique_ptr<TimerDriver> createTimerDriver(Timer&) override { return nullptr; }
  void showApplication() override { log.push_back("application"); }
  void messageBox(const std::string& title, const std::string& text) override {
    log.push_back("message " + title + ": " + text);
    if (whileMessageIsUp) {
      whileMessageIsUp();
    }
  }
  int run(Form&) override {
    log.push_back("loop");
    return 0;
  }

  Log log;
  std::function<void()> whileMessageIsUp;
};

// Two buttons whose tab order is the reverse of the order they are added in, behind a bar.
class TestForm : public Form {
 public:
  TestForm(Application&, bool onTop) : Form(layout(onTop)) {
    add(bar);
    add(second);
    add(first);
  }
  ProgressBar bar{
      {.name = "bar", .bounds = {}, .tabOrder = 0, .min = 0, .max = 100, .position = 0}};
  Button second{{.name = "second", .bounds = {}, .tabOrder = 2, .caption = "&B"}};
  Button first{{.name = "first", .bounds = {}, .tabOrder = 1, .caption = "&A"}};

  static Layout layout(bool onTop) {
    Layout layout;
    layout.name = "Form1";
    layout.alwaysOnTop = onTop;
    return layout;
  }
};

TEST(ApplicationTest, ShowsTheMainFormStepByStepBeforeTheLoop) {
  LoggingBackend backend;
  Application app(backend);
  app.initialize();
  TestForm& form = app.createForm<TestForm>(true);
  backend.log.clear();
  EXPECT_EQ(app.run(), 0);
  // Placed while hidden; the focus set before the window is on screen, and given to the
  // native control again once it is, since only then can it take it.
  EXPECT_EQ(backend.log,
            (Log{"application", "centre", "focus first", "show", "focus first", "loop"}));
  EXPECT_EQ(form.focused(), &form.first);
}

TEST(ApplicationTest, AnAlwaysOnTopMainFormStepsBackWhileAMessageIsUp) {
  LoggingBackend backend;
  Application app(backend);
  app.setTitle("T");
  app.createForm<TestForm>(true);
  backend.log.clear();
  app.messageBox("hello");
  EXPECT_EQ(backend.log, (Log{"not on top", "message T: hello", "on top"}));
}

TEST(ApplicationTest, AMessageLeavesOtherWindowsWhereTheyAre) {
  LoggingBackend backend;
  Application app(backend);
  app.setTitle("T");
  app.createForm<TestForm>(false);
  backend.log.clear();
  app.messageBox("hello");
  EXPECT_EQ(backend.log, (Log{"message T: hello"}));
}

TEST(ApplicationTest, AMainFormClosedWhileTheMessageIsUpIsNotRaisedAgain) {
  LoggingBackend backend;
  Application app(backend);
  app.setTitle("T");
  TestForm& form = app.createForm<TestForm>(true);
  backend.whileMessageIsUp = [&] { form.closedNatively(); };
  backend.log.clear();
  app.messageBox("hello");
  EXPECT_EQ(backend.log, (Log{"not on top", "message T: hello"}));
  backend.log.clear();
  app.messageBox("again");
  EXPECT_EQ(backend.log, (Log{"message T: again"}));
}

// Minimised all the same, the window comes back at once with the focus where the user left
// it, not on the first control; a closed form stays as it is.
TEST(FormTest, AMinimisedFormComesBackWithItsFocus) {
  LoggingBackend backend;
  Application app(backend);
  TestForm& form = app.createForm<TestForm>(true);
  app.showMainForm();
  form.setFocus(&form.second);
  backend.log.clear();
  form.displacedNatively();
  EXPECT_EQ(backend.log, (Log{"restore", "focus second"}));
  EXPECT_EQ(form.focused(), &form.second);

  form.closedNatively();
  backend.log.clear();
  form.displacedNatively();
  EXPECT_EQ(backend.log, Log{});
}

TEST(FormTest, AddingAControlKeepsItsOwnChangeCallback) {
  LoggingBackend backend;
  Application app(backend);
  TestForm& form = app.createForm<TestForm>(true);
  int heard = 0;
  form.first.onChanged = [&] { ++heard; };
  backend.log.clear();
  form.first.setCaption("&C");
  form.bar.setPosition(50);
  EXPECT_EQ(heard, 1);
  EXPECT_EQ(backend.log, (Log{"mirror first", "mirror bar"})) << "the window mirrors both";
}

TEST(FormTest, AControlBelongsToOneFormOnly) {
  Button button({.name = "b", .bounds = {}, .tabOrder = 0, .caption = "b"});
  Form one(TestForm::layout(false));
  Form two(TestForm::layout(false));
  one.add(button);
  EXPECT_THROW(two.add(button), std::logic_error);
  EXPECT_THROW(one.add(button), std::logic_error);
  EXPECT_EQ(one.controls().size(), 1u);
  EXPECT_TRUE(two.controls().empty());
}

// Which controls the keys treat as buttons: the bar has no access key and Enter on it
// presses nothing.
TEST(FormTest, OnlyButtonsArePressed) {
  LoggingBackend backend;
  Application app(backend);
  TestForm& form = app.createForm<TestForm>(true);
  int presses = 0;
  form.first.onClick = [&] { ++presses; };
  form.second.onClick = [&] { ++presses; };
  form.setFocus(&form.bar);
  EXPECT_TRUE(form.keyDown({.key = key::kEnter}));
  EXPECT_EQ(presses, 0);
  EXPECT_TRUE(form.keyDown({.key = 'B'}));
  EXPECT_EQ(presses, 1);
  form.setFocus(&form.first);
  EXPECT_TRUE(form.keyDown({.key = key::kSpace}));
  EXPECT_EQ(presses, 2);
}

}  // namespace
}  // namespace kamdol::toolkit
