#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "backend_key_cases.h"
#include "kamdol/toolkit/application.h"
#include "kamdol/ui/kmain.h"
#include "qt_internal.h"

namespace kamdol::Kmain {
namespace {

class RecordingActions : public actions::SystemActions {
 public:
  // Done at once, reported from the event loop as a real emptying would be, unless the
  // test, and with it the window that waits for it, is over first: the next test's loop
  // must not report to a window that is gone.
  void emptyTrash(actions::OwnerWindow, std::function<void()> done) override {
    calls.push_back("trash");
    QTimer::singleShot(0, &context_, std::move(done));
  }
  void abandonEmptying() override {}
  void shutdown() override { calls.push_back("shutdown"); }
  void restart() override { calls.push_back("restart"); }
  std::vector<std::string> calls;

 private:
  QObject context_;
};

using Calls = std::vector<std::string>;

// One QApplication for the whole executable, as Qt wants, gone before static destructors
// run (Qt's own would otherwise outlive it).
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static char name[] = "kamdol";
    static char* argv[] = {name, nullptr};
    backend = toolkit::makePlatformBackend(1, argv);
  }
  void TearDown() override { backend.reset(); }
  static inline std::unique_ptr<toolkit::Backend> backend;
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

toolkit::Backend& backend() {
  return *QtEnvironment::backend;
}

class QtMainWindowTest : public ::testing::Test {
 protected:
  QtMainWindowTest() : app(backend()) {
    app.initialize();
    app.setTitle("K a m d o l");
    form = &app.createForm<TForm1>(actions);
    peer = static_cast<toolkit::qt::QtFormPeer*>(form->peer());
    app.showMainForm();
    EXPECT_TRUE(QTest::qWaitForWindowActive(peer->window()));
  }

  template <class W = QWidget>
  W* widget(const char* name) {
    return peer->window()->findChild<W*>(name);
  }
  QWidget* focusWidget() { return peer->window()->focusWidget(); }

  RecordingActions actions;
  toolkit::Application app;
  TForm1* form = nullptr;
  toolkit::qt::QtFormPeer* peer = nullptr;
};

TEST_F(QtMainWindowTest, TheWindowIsAFixedAlwaysOnTopStrip) {
  QWidget* window = peer->window();
  EXPECT_EQ(window->size(), QSize(500, 40));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(window->windowTitle(), "K a m d o l");
  EXPECT_EQ(window->windowIconText(), "K a m d o l") << "the taskbar keeps the name";
  EXPECT_EQ(window->font().pixelSize(), 12);

  auto* bar = widget<QProgressBar>("ProgressBar1");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->geometry(), QRect(0, 0, 500, 40));
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 100);
  const std::pair<const char*, QRect> buttons[] = {
      {"btnCancel", {16, 8, 70, 25}},  {"btnStop", {96, 8, 70, 25}},
      {"btnTrash", {176, 8, 70, 25}},  {"btnShutdown", {256, 8, 70, 25}},
      {"btnReboot", {336, 8, 70, 25}}, {"btnVersion", {416, 8, 70, 25}}};
  for (const auto& [name, geometry] : buttons) {
    auto* button = widget<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name;
    EXPECT_EQ(button->geometry(), geometry) << name;
    EXPECT_FALSE(button->isDefault()) << name;
    EXPECT_FALSE(button->autoDefault()) << name;
    EXPECT_TRUE(button->shortcut().isEmpty()) << name << ": access keys are the form's";
  }
  EXPECT_EQ(widget<QPushButton>("btnShutdown")->text(), "Shut&down");
  EXPECT_EQ(focusWidget(), widget("btnCancel"));
}

TEST_F(QtMainWindowTest, StateIsMirroredIntoTheWidgets) {
  form->ProgressBar1.setPosition(42);
  EXPECT_EQ(widget<QProgressBar>("ProgressBar1")->value(), 42);
  form->procStop();
  EXPECT_EQ(widget<QPushButton>("btnStop")->text(), "Go(&s)");
  EXPECT_TRUE(widget<QPushButton>("btnStop")->shortcut().isEmpty());
  form->setCaption("K a m d o l ... \xE7\xA7\x92");
  EXPECT_EQ(peer->window()->windowTitle(), QString::fromUtf8("K a m d o l ... \xE7\xA7\x92"));
  // An empty range shows an empty bar, not Qt's busy animation.
  form->ProgressBar1.setMax(0);
  EXPECT_EQ(widget<QProgressBar>("ProgressBar1")->value(), 0);
  EXPECT_GT(widget<QProgressBar>("ProgressBar1")->maximum(), 0);
}

TEST_F(QtMainWindowTest, AMouseClickRunsTheCommandOnce) {
  QTest::mouseClick(widget("btnTrash"), Qt::LeftButton);
  EXPECT_EQ(actions.calls, (Calls{"trash"}));
  EXPECT_EQ(focusWidget(), widget("btnTrash"));
  EXPECT_EQ(form->focused(), &form->btnTrash) << "the form follows the native focus";
}

// Where two pictures differ, in a few words; empty when they are the same.
std::string differences(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) {
    return "sizes differ";
  }
  const QImage x = a.convertToFormat(QImage::Format_ARGB32);
  const QImage y = b.convertToFormat(QImage::Format_ARGB32);
  int count = 0;
  QRect where;
  for (int row = 0; row < x.height(); ++row) {
    for (int column = 0; column < x.width(); ++column) {
      if (x.pixel(column, row) != y.pixel(column, row)) {
        ++count;
        where |= QRect(column, row, 1, 1);
      }
    }
  }
  if (count == 0) {
    return "";
  }
  return std::to_string(count) + " pixels within x " + std::to_string(where.left()) + "-" +
         std::to_string(where.right()) + ", y " + std::to_string(where.top()) + "-" +
         std::to_string(where.bottom());
}

// What the bar paints while it counts down, and where.
class PaintRecorder : public QObject {
 public:
  explicit PaintRecorder(QWidget* widget) { widget->installEventFilter(this); }
  std::vector<QRect> rects;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      rects.push_back(static_cast<QPaintEvent*>(event)->rect());
    }
    return false;
  }
};

// However long the countdown, the bar paints once for each move of its edge by two pixels
// (so never more than a pixel behind), and only the columns between the old and the new edge
// with a few beside them, never the whole bar (Qt's own bar would, every 1% of its range:
// every tick of a countdown of 10 s or less). The bar is 500 pixels wide.
struct StripCase {
  const char* name;
  int range;        // the countdown in tenths of a second
  int ticks;        // how many the case runs
  unsigned fewest;  // paints at least: half the pixels the edge moved, or every tick
  unsigned most;    // paints at most
  int widest;       // pixels a strip may span: the edge's move and a margin each side
};

void PrintTo(const StripCase& c, std::ostream* out) {
  *out << c.name;
}

class QtBarStripTest : public QtMainWindowTest, public ::testing::WithParamInterface<StripCase> {};

TEST_P(QtBarStripTest, PaintsOnlyTheStripsItsEdgeCrosses) {
  const StripCase& c = GetParam();
  form->Timer1.setInterval(0);  // the test moves the bar itself
  form->ProgressBar1.setMax(c.range);
  form->ProgressBar1.setPosition(c.range);
  QCoreApplication::processEvents();
  PaintRecorder paints(widget("ProgressBar1"));
  for (int i = 0; i < c.ticks; ++i) {
    form->ProgressBar1.setPosition(form->ProgressBar1.position() - 1);
    QCoreApplication::processEvents();
  }
  EXPECT_GE(paints.rects.size(), c.fewest) << "the edge moved without a paint";
  EXPECT_LE(paints.rects.size(), c.most) << "painted for changes that move no pixel";
  for (const QRect& rect : paints.rects) {
    EXPECT_LE(rect.width(), c.widest) << "more than the strip around the edge";
  }
}

INSTANTIATE_TEST_SUITE_P(Countdowns, QtBarStripTest,
                         ::testing::Values(
                             // 0.1 pixel a tick: a paint every twenty ticks or so.
                             StripCase{"FiveHundredSeconds", 5000, 100, 4, 6, 11},
                             // 1.65 pixels a tick: a paint on two ticks of three.
                             StripCase{"ThirtySeconds", 300, 30, 19, 21, 12},
                             // 5 pixels a tick, each tick 1% of the range.
                             StripCase{"TenSeconds", 100, 20, 20, 20, 15},
                             // 50 pixels a tick, each 10% of the range.
                             StripCase{"OneSecond", 10, 5, 5, 5, 60}),
                         [](const auto& param) { return std::string(param.param.name); });

// The window on screen (the backing store, as the ticks left it) is what a full repaint
// draws, at every edge position along the way; the bar is drawn as a plain QProgressBar in
// the application's style would be at its position or, between two of its paints, at the
// one before, less than a pixel further on; and at the end it shows its end.
TEST_F(QtMainWindowTest, TheStripsLeaveThePixelsOfAFullRepaint) {
  QWidget* window = peer->window();
  auto* bar = widget<QProgressBar>("ProgressBar1");
  const auto onScreen = [&] { return window->screen()->grabWindow(window->winId()).toImage(); };
  QProgressBar plain;
  plain.setTextVisible(false);
  plain.setPalette(bar->palette());
  plain.setFont(bar->font());
  plain.resize(bar->size());
  plain.setRange(0, 300);
  const auto plainAt = [&](int position) {
    plain.setValue(position);
    return plain.grab().toImage();
  };

  form->Timer1.setInterval(0);     // the test moves the bar itself
  form->ProgressBar1.setMax(300);  // a countdown of 30 s: 1.65 pixels a tenth
  form->ProgressBar1.setPosition(300);
  QCoreApplication::processEvents();
  int compared = 0;
  int behind = 0;
  for (int position = 299; position >= 0; --position) {
    form->ProgressBar1.setPosition(position);
    QCoreApplication::processEvents();
    if (position % 23 != 0 && position % 23 != 1 && position > 2) {
      continue;
    }
    const QImage ticked = onScreen();
    window->repaint();
    EXPECT_EQ(differences(ticked, onScreen()), "") << "stale pixels at position " << position;
    const QImage drawn = bar->grab().toImage();
    if (position > 0 && differences(drawn, plainAt(position)) != "") {
      EXPECT_EQ(differences(drawn, plainAt(position + 1)), "") << "position " << position;
      ++behind;
    } else {
      EXPECT_EQ(differences(drawn, plainAt(position)), "") << "position " << position;
    }
    ++compared;
  }
  EXPECT_GE(compared, 20);
  EXPECT_GT(behind, 0) << "the bar shows every tenth: the cases behind were not tried";
  EXPECT_LT(behind, compared) << "the bar is always behind";
}

// The portable key as Qt names it; Shift+Tab arrives as Backtab.
Qt::Key qtKey(const toolkit::KeyEvent& event) {
  namespace key = toolkit::key;
  if (event.key >= 'A' && event.key <= 'Z') {
    return static_cast<Qt::Key>(Qt::Key_A + (event.key - 'A'));
  }
  switch (event.key) {
    case key::kTab:
      return event.shift ? Qt::Key_Backtab : Qt::Key_Tab;
    case key::kEnter:
      return Qt::Key_Return;
    case key::kEscape:
      return Qt::Key_Escape;
    case key::kSpace:
      return Qt::Key_Space;
    case key::kLeft:
      return Qt::Key_Left;
    case key::kUp:
      return Qt::Key_Up;
    case key::kRight:
      return Qt::Key_Right;
    case key::kDown:
      return Qt::Key_Down;
    default:
      ADD_FAILURE() << "no Qt key for " << event.key;
      return Qt::Key_unknown;
  }
}

Qt::KeyboardModifiers qtModifiers(const toolkit::KeyEvent& event) {
  Qt::KeyboardModifiers modifiers;
  modifiers.setFlag(Qt::ShiftModifier, event.shift);
  modifiers.setFlag(Qt::ControlModifier, event.ctrl);
  modifiers.setFlag(Qt::AltModifier, event.alt);
  return modifiers;
}

class QtKeysTest : public QtMainWindowTest,
                   public ::testing::WithParamInterface<testing::BackendKeyCase> {};

TEST_P(QtKeysTest, Key) {
  const auto& c = GetParam();
  widget(c.focus)->setFocus();
  QTest::keyClick(widget(c.focus), qtKey(c.key), qtModifiers(c.key));
  EXPECT_EQ(actions.calls, c.calls);
  EXPECT_EQ(focusWidget(), widget(c.focusAfter != nullptr ? c.focusAfter : c.focus));
}

INSTANTIATE_TEST_SUITE_P(Table, QtKeysTest, ::testing::ValuesIn(testing::backendKeyCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// Alt+Space is the window manager's on Windows (the window menu); here a push button's own
// handling would press it on Space with any modifier.
TEST_F(QtMainWindowTest, AltSpacePressesNoButton) {
  widget("btnTrash")->setFocus();
  QTest::keyClick(widget("btnTrash"), Qt::Key_Space, Qt::AltModifier);
  EXPECT_TRUE(actions.calls.empty());
  EXPECT_EQ(focusWidget(), widget("btnTrash"));
}

TEST_F(QtMainWindowTest, CtrlCClosesInsteadOfCopying) {
  QTest::keyClick(widget("btnStop"), Qt::Key_C, Qt::ControlModifier);
  EXPECT_FALSE(peer->window()->isVisible());
  EXPECT_EQ(peer->window()->windowTitle(), "K a m d o l ... C l o s e");
}

// Keys as the display server hands them to Qt: the key Qt names (on a Russian, Greek or
// Hebrew layout, the upper-case letter of that script) and the key's XKB keycode. A letter of
// another script acts as the key at the same place on the US layout; a Latin letter acts as
// itself wherever its key is. 40 is the place of D, 28 of T, 27 of R, 45 of K, 34 of '['.
struct NativeKeyCase {
  const char* name;
  char32_t key;
  Qt::KeyboardModifiers modifiers;
  quint32 keycode;
  Calls calls;
};

void PrintTo(const NativeKeyCase& c, std::ostream* os) {
  *os << c.name;
}

class QtNativeKeysTest : public QtMainWindowTest,
                         public ::testing::WithParamInterface<NativeKeyCase> {};

TEST_P(QtNativeKeysTest, Key) {
  const auto& c = GetParam();
  QWidget* focus = widget("btnCancel");
  focus->setFocus();
  const QString text = QString::fromUcs4(&c.key, 1).toLower();
  QKeyEvent press(QEvent::KeyPress, static_cast<int>(c.key), c.modifiers, c.keycode, 0, 0, text);
  QApplication::sendEvent(focus, &press);
  QKeyEvent release(QEvent::KeyRelease, static_cast<int>(c.key), c.modifiers, c.keycode, 0, 0,
                    text);
  QApplication::sendEvent(focus, &release);
  EXPECT_EQ(actions.calls, c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QtNativeKeysTest,
    ::testing::Values(
        NativeKeyCase{"RussianCtrlAtD", U'\u0412', Qt::ControlModifier, 40, {"shutdown"}},
        NativeKeyCase{"RussianAltAtT", U'\u0415', Qt::AltModifier, 28, {"trash"}},
        NativeKeyCase{"RussianAloneAtR", U'\u041A', Qt::NoModifier, 27, {"restart"}},
        NativeKeyCase{"GreekAloneAtD", U'\u0394', Qt::NoModifier, 40, {"shutdown"}},
        NativeKeyCase{"HebrewCtrlAtR", U'\u05E8', Qt::ControlModifier, 27, {"restart"}},
        // Still only the exact combination.
        NativeKeyCase{
            "RussianCtrlShiftAtT", U'\u0415', Qt::ControlModifier | Qt::ShiftModifier, 28, {}},
        // The US layout has no letter there.
        NativeKeyCase{"RussianAltAtBracket", U'\u0425', Qt::AltModifier, 34, {}},
        // A key event made by a program rather than a keyboard has no keycode.
        NativeKeyCase{"RussianWithoutKeycode", U'\u0415', Qt::AltModifier, 0, {}},
        // Dvorak: T and Y stand where the US layout has K and T.
        NativeKeyCase{"LatinTAtK", U'T', Qt::NoModifier, 45, {"trash"}},
        NativeKeyCase{"LatinYAtT", U'Y', Qt::NoModifier, 28, {}},
        // A Latin letter beyond A to Z is no other script's.
        NativeKeyCase{"LatinEthAtD", U'\u00D0', Qt::AltModifier, 40, {}}),
    [](const auto& param) { return std::string(param.param.name); });

// Two ticks, so the timer repeats; how fast it runs is the benchmarks' concern, and the
// schedule is tested with a hand-driven clock, so the deadline only bounds a hang.
TEST_F(QtMainWindowTest, TheTimerTicksOnTheEventLoop) {
  const int before = form->ProgressBar1.position();
  EXPECT_TRUE(QTest::qWaitFor([&] { return form->ProgressBar1.position() <= before - 2; }, 60'000))
      << "position still " << form->ProgressBar1.position() << " from " << before;
  EXPECT_TRUE(peer->window()->windowTitle().startsWith("K a m d o l ... "));
}

// An input method (QT_IM_MODULE: ibus, fcitx...) sees a key only when the focused widget
// takes text; none of these does, so a letter reaches the access keys even while a
// Japanese input method is switched on.
TEST_F(QtMainWindowTest, NoControlTakesAnInputMethod) {
  for (const char* name : {"ProgressBar1", "btnShutdown", "btnCancel", "btnReboot", "btnStop",
                           "btnVersion", "btnTrash"}) {
    SCOPED_TRACE(name);
    QWidget* control = widget(name);
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->testAttribute(Qt::WA_InputMethodEnabled));
    EXPECT_FALSE(control->inputMethodQuery(Qt::ImEnabled).toBool());
  }
}

TEST_F(QtMainWindowTest, AHeldKeyActsOnce) {
  widget("btnTrash")->setFocus();
  for (const bool repeat : {false, true, true, true}) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "), repeat);
    QApplication::sendEvent(widget("btnTrash"), &press);
  }
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
  QApplication::sendEvent(widget("btnTrash"), &release);
  EXPECT_EQ(actions.calls, (Calls{"trash"}));
}

// The last tick of "1 T" is overdue when the close comes, as when the loop was busy: it
// must not run, or the trash would be emptied and the shutdown asked for after Cancel.
class QtOverdueTickTest : public QtMainWindowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QtOverdueTickTest, NeverRunsAfterClose) {
  TrashClearFlag = true;
  form->ProgressBar1.setPosition(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the loop is held up
  if (GetParam()) {
    peer->window()->close();  // the close box
  } else {
    QTest::keyClick(widget("btnCancel"), Qt::Key_C, Qt::ControlModifier);
  }
  QCoreApplication::processEvents();  // what was due runs here, if anything
  QCoreApplication::processEvents();
  EXPECT_EQ(form->ProgressBar1.position(), 1);
  EXPECT_EQ(actions.calls, Calls{});
}

INSTANTIATE_TEST_SUITE_P(Closes, QtOverdueTickTest, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "CloseBox" : "CtrlC"; });

}  // namespace
}  // namespace kamdol::Kmain
