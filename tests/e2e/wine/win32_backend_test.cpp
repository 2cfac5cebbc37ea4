// The Win32 backend under Wine, on a real display: the main window as Windows sees it, and
// real input (SendInput) through the backend's own message processing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend_key_cases.h"
#include "kamdol/toolkit/application.h"
#include "kamdol/ui/kmain.h"
#include "recording_actions.h"
#include "win32_internal.h"
// After windows.h, whose types they use.
#include <oleacc.h>
#include <oleauto.h>

namespace kamdol {
namespace {

using toolkit::KeyEvent;
using toolkit::win32::Modifiers;
using Calls = std::vector<std::string>;

// --- The helpers that need no window.

TEST(Win32Text, ConvertsBothWaysWithoutLoss) {
  const struct {
    const char* utf8;
    const wchar_t* utf16;
  } cases[] = {
      {"", L""},
      {"K a m d o l", L"K a m d o l"},
      // The time display: hiragana and a kanji.
      {"K a m d o l ... \xE3\x81\x82\xE3\x81\xA8 \xE3\x81\xA0\xE3\x81\x84\xE3\x81\x9F\xE3\x81\x84 "
       "9.7\xE7\xA7\x92",
       L"K a m d o l ... \x3042\x3068 \x3060\x3044\x305F\x3044 9.7\x79D2"},
      // The font's name, in full-width letters and katakana.
      {"\xEF\xBC\xAD\xEF\xBC\xB3 \xEF\xBC\xB0\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF",
       L"\xFF2D\xFF33 \xFF30\x30B4\x30B7\x30C3\x30AF"},
      // Outside the BMP: a surrogate pair in UTF-16.
      {"\xF0\xA0\xAE\xB7", L"\xD842\xDFB7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolkit::win32::toWide(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(toolkit::win32::toUtf8(c.utf16), c.utf8) << c.utf8;
  }
}

TEST(Win32Text, ArgumentsFollowTheProgramsRulesNotCommandLineToArgvW) {
  const struct {
    const wchar_t* line;
    std::vector<std::string> args;
  } cases[] = {
      {L"kamdol.exe \"\" 30", {"kamdol.exe", "30"}},
      {L"\"C:\\Program Files\\Kamdol\\kamdol.exe\"\t30 T",
       {"C:\\Program Files\\Kamdol\\kamdol.exe", "30", "T"}},
      {L"kamdol.exe \" 30\"", {"kamdol.exe", " 30"}},
      {L"kamdol.exe \"30 T", {"kamdol.exe", "30 T"}},
      // CommandLineToArgvW would read an escaped quote here and a literal one there.
      {L"kamdol.exe C:\\dir\\\" 30", {"kamdol.exe", "C:\\dir\\ 30"}},
      {L"kamdol.exe \"a\"\"b\"", {"kamdol.exe", "ab"}},
      {L"kamdol.exe \x65E5\x672C 20", {"kamdol.exe", "\xE6\x97\xA5\xE6\x9C\xAC", "20"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toolkit::win32::argumentsOf(c.line), c.args) << toolkit::win32::toUtf8(c.line);
  }
}

TEST(Win32Keys, KeyMessagesBecomeThePortableKeys) {
  const struct {
    const char* name;
    UINT message;
    WPARAM vk;
    Modifiers held;
    std::optional<KeyEvent> event;
    LPARAM lParam = 0;
  } cases[] = {
      {"letter", WM_KEYDOWN, 'D', {}, KeyEvent{.key = 'D'}},
      {"Alt+letter", WM_SYSKEYDOWN, 'C', {.alt = true}, KeyEvent{.key = 'C', .alt = true}},
      {"Ctrl+Shift+letter",
       WM_KEYDOWN,
       'C',
       {.shift = true, .ctrl = true},
       KeyEvent{.key = 'C', .shift = true, .ctrl = true}},
      {"digit row", WM_KEYDOWN, '7', {}, KeyEvent{.key = '7'}},
      {"keypad digit", WM_KEYDOWN, VK_NUMPAD7, {}, KeyEvent{.key = '7'}},
      {"Shift+Tab", WM_KEYDOWN, VK_TAB, {.shift = true}, KeyEvent{.key = 0x09, .shift = true}},
      {"Enter", WM_KEYDOWN, VK_RETURN, {}, KeyEvent{.key = 0x0D}},
      {"Escape", WM_KEYDOWN, VK_ESCAPE, {}, KeyEvent{.key = 0x1B}},
      {"Up", WM_KEYDOWN, VK_UP, {}, KeyEvent{.key = 0x26}},
      {"Alt+F4", WM_SYSKEYDOWN, VK_F4, {.alt = true}, KeyEvent{.key = 0x73, .alt = true}},
      {"a modifier alone", WM_KEYDOWN, VK_CONTROL, {.ctrl = true}, std::nullopt},
      {"Alt alone", WM_SYSKEYDOWN, VK_MENU, {.alt = true}, std::nullopt},
      {"an unnamed key", WM_KEYDOWN, VK_OEM_1, {}, std::nullopt},
      {"F10", WM_SYSKEYDOWN, VK_F10, {}, std::nullopt},
      {"a key going up", WM_KEYUP, 'C', {}, std::nullopt},
      {"a character", WM_CHAR, 'c', {}, std::nullopt},
      // Bit 30: the key was down already, so Windows repeats it.
      {"a held key", WM_KEYDOWN, 'D', {}, KeyEvent{.key = 'D', .repeat = true}, 0x40000001},
      {"a held Alt+key",
       WM_SYSKEYDOWN,
       'D',
       {.alt = true},
       KeyEvent{.key = 'D', .alt = true, .repeat = true},
       0x60000001},
      {"a first press", WM_KEYDOWN, VK_SPACE, {}, KeyEvent{.key = 0x20}, 0x00000001},
  };
  for (const auto& c : cases) {
    MSG msg{};
    msg.message = c.message;
    msg.wParam = c.vk;
    msg.lParam = c.lParam;
    const auto event = toolkit::win32::keyEventOf(msg, c.held);
    ASSERT_EQ(event.has_value(), c.event.has_value()) << c.name;
    if (event) {
      EXPECT_EQ(event->shortCut(), c.event->shortCut()) << c.name;
      EXPECT_EQ(event->repeat, c.event->repeat) << c.name;
    }
  }
}

// --- The main window.

// The emptying never ends here: these tests look only at which requests are made.
using testing::RecordingActions;

std::wstring textOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring classOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

LONG_PTR styleOf(HWND hwnd) {
  return GetWindowLongPtrW(hwnd, GWL_STYLE);
}

LONG_PTR exStyleOf(HWND hwnd) {
  return GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
}

bool greyed(HMENU menu, UINT command) {
  return (GetMenuState(menu, command, MF_BYCOMMAND) & MF_GRAYED) != 0;
}

// The program as its entry starts it, shown and active, with the backend processing every
// message as its own loop would.
class Win32MainWindowTest : public ::testing::Test {
 protected:
  Win32MainWindowTest() : app(backend) {
    app.initialize();
    app.setTitle("K a m d o l");
    form = &app.createForm<Kmain::TForm1>(actions);
    peer = static_cast<toolkit::win32::Win32FormPeer*>(form->peer());
    main = peer->hwnd();
    titleBeforeShown = textOf(main);
    watched = main;
    activatedWhileHidden = false;
    HHOOK activations = SetWindowsHookExW(WH_CBT, &watchActivation, nullptr, GetCurrentThreadId());
    app.showMainForm();
    UnhookWindowsHookEx(activations);
    pumpUntil([this] { return GetForegroundWindow() == main && GetFocus() != nullptr; });
  }

  // Notes whether the main window was activated before it was visible.
  static LRESULT CALLBACK watchActivation(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE && reinterpret_cast<HWND>(wParam) == watched &&
        !IsWindowVisible(watched)) {
      activatedWhileHidden = true;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
  }
  static inline HWND watched = nullptr;
  static inline bool activatedWhileHidden = false;

  // Processes messages as run() does until `done` holds, for at most `limit`, or until the
  // program is over. The limit only bounds a hang: a loaded machine is slow.
  void pumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::milliseconds(60'000)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      MSG msg;
      while (!ended && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          quit = true;
        } else if (msg.message == WM_KEYUP && msg.wParam == kSentinelKey) {
          sentinelSeen = true;  // not for the program
        } else if (!backend.process(msg)) {
          ended = true;  // the loop of run() would stop here
        }
      }
      if (ended || done() || std::chrono::steady_clock::now() >= until) {
        return;
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
  }
  // Processes every input sent so far and all that it led to: a key going up that nothing
  // uses is sent after it, and input reaches the queue in order, behind the messages that
  // earlier input posted. Waits for the program, not for a time.
  void settle() {
    sentinelSeen = false;
    INPUT input{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = kSentinelKey;
    input.ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(1, &input, sizeof input);
    pumpUntil([this] { return sentinelSeen; });
    EXPECT_TRUE(sentinelSeen || ended) << "the input was not processed";
  }
  static constexpr WPARAM kSentinelKey = VK_F24;

  toolkit::Control* control(const std::string& name) const {
    for (toolkit::Control* c : form->controls()) {
      if (c->name() == name) {
        return c;
      }
    }
    return nullptr;
  }
  HWND window(const std::string& name) const { return peer->controlWindow(control(name)); }

  RECT clientRectOf(HWND child) const {
    RECT rect{};
    GetWindowRect(child, &rect);
    MapWindowPoints(HWND_DESKTOP, main, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }

  RecordingActions actions;
  toolkit::win32::Win32Backend backend;
  toolkit::Application app;
  Kmain::TForm1* form = nullptr;
  toolkit::win32::Win32FormPeer* peer = nullptr;
  HWND main = nullptr;
  std::wstring titleBeforeShown;
  bool quit = false;
  bool ended = false;
  bool sentinelSeen = false;
};

TEST_F(Win32MainWindowTest, TheWindowIsAFixedAlwaysOnTopStrip) {
  RECT client{};
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, 500);
  EXPECT_EQ(client.bottom, 40);
  EXPECT_EQ(titleBeforeShown, L"K a m d o l");

  const LONG_PTR style = styleOf(main);
  EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
  EXPECT_TRUE(exStyleOf(main) & WS_EX_TOPMOST);
  HMENU systemMenu = GetSystemMenu(main, FALSE);
  EXPECT_TRUE(greyed(systemMenu, SC_MINIMIZE));
  EXPECT_TRUE(greyed(systemMenu, SC_MAXIMIZE));
  EXPECT_FALSE(greyed(systemMenu, SC_CLOSE));
  EXPECT_EQ(GetClassLongPtrW(main, GCLP_HBRBACKGROUND), COLOR_BTNFACE + 1);
  EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), TRUE);

  // The taskbar button belongs to a zero-size window with the application's title.
  const HWND owner = GetWindow(main, GW_OWNER);
  EXPECT_EQ(owner, backend.applicationWindow());
  EXPECT_EQ(textOf(owner), L"K a m d o l");
  EXPECT_TRUE(IsWindowVisible(owner));
  RECT ownerRect{};
  GetWindowRect(owner, &ownerRect);
  EXPECT_TRUE(IsRectEmpty(&ownerRect));
}

// Where the window stands on the screens the tests run it on (tests/e2e/display.sh makes
// the screen KAMDOL_SCREEN, default 1280x800; placement_test.sh sets the resolution
// KAMDOL_DPI in a prefix of its own). The frame is the window manager's and Wine's, so the
// numbers do not depend on it: centred means that the outer rectangle's left + right is the
// screen's width, or one less when the frame makes the difference odd (whole pixels, rounded
// down); likewise top + bottom.
// NOTE: no row for a screen narrower than the window: there Wine and openbox shrink the
// window to the screen (a 750-pixel client on a 640-pixel screen became 648, at -2), which a
// real Windows desktop does not do.
TEST_F(Win32MainWindowTest, TheWindowIsCentredOnTheDesktop) {
  const struct {
    const char* screen;
    int dpi;
    SIZE client;
    int leftPlusRight;
    int topPlusBottom;
  } rows[] = {
      {"1280x800", 96, {500, 40}, 1280, 800},
      {"1920x1080", 96, {500, 40}, 1920, 1080},
      {"1280x800", 144, {750, 60}, 1280, 800},
      {"1280x800", 192, {1000, 80}, 1280, 800},
  };
  const char* screenVariable = std::getenv("KAMDOL_SCREEN");
  const char* dpiVariable = std::getenv("KAMDOL_DPI");
  const std::string screen = screenVariable != nullptr ? screenVariable : "1280x800x24";
  const int dpi = dpiVariable != nullptr ? std::atoi(dpiVariable) : 96;
  const auto* row = std::find_if(std::begin(rows), std::end(rows), [&](const auto& r) {
    return screen.rfind(std::string(r.screen) + "x", 0) == 0 && r.dpi == dpi;
  });
  ASSERT_NE(row, std::end(rows)) << "no expected place for " << screen << " at " << dpi << " dpi";

  // The screen the harness made, not an expectation.
  const std::string size = std::to_string(GetSystemMetrics(SM_CXVIRTUALSCREEN)) + "x" +
                           std::to_string(GetSystemMetrics(SM_CYVIRTUALSCREEN));
  ASSERT_EQ(size, row->screen);
  HDC desktop = GetDC(nullptr);
  ASSERT_EQ(GetDeviceCaps(desktop, LOGPIXELSY), row->dpi);
  ReleaseDC(nullptr, desktop);

  RECT client{};
  GetClientRect(main, &client);
  EXPECT_EQ(client.right, row->client.cx);
  EXPECT_EQ(client.bottom, row->client.cy);
  RECT outer{};
  GetWindowRect(main, &outer);
  EXPECT_GE(outer.left + outer.right, row->leftPlusRight - 1) << outer.left;
  EXPECT_LE(outer.left + outer.right, row->leftPlusRight) << outer.left;
  // Under Wine the X window manager draws the frame, at its own size at any resolution: the
  // frame that stands centred is Wine's at 96 dpi (which matches it) around the client area,
  // not Wine's own at the screen's resolution, whose caption alone is twice as high at 192.
  RECT seen{0, 0, client.right, client.bottom};
  AdjustWindowRectExForDpi(&seen, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(main, GWL_EXSTYLE)), 96);
  POINT origin{0, 0};
  MapWindowPoints(main, nullptr, &origin, 1);
  const int seenTop = origin.y + seen.top;
  const int seenBottom = origin.y + seen.bottom;
  EXPECT_GE(seenTop + seenBottom, row->topPlusBottom - 1) << seenTop;
  EXPECT_LE(seenTop + seenBottom, row->topPlusBottom) << seenTop;
}

TEST_F(Win32MainWindowTest, TheControlsStandInTheirPlacesAboveTheBar) {
  const HWND bar = window("ProgressBar1");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(classOf(bar), PROGRESS_CLASSW);
  EXPECT_TRUE(styleOf(bar) & PBS_SMOOTH);
  EXPECT_TRUE(styleOf(bar) & WS_CLIPSIBLINGS);
  const RECT barRect = clientRectOf(bar);
  EXPECT_EQ(barRect.left, 0);
  EXPECT_EQ(barRect.top, 0);
  EXPECT_EQ(barRect.right, 500);
  EXPECT_EQ(barRect.bottom, 40);
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iLow, 0);
  EXPECT_EQ(range.iHigh, 100);  // 10 seconds: the test runs without launch options

  const struct {
    const char* name;
    int left;
    const wchar_t* caption;
  } buttons[] = {{"btnCancel", 16, L"&Cancel"},     {"btnStop", 96, L"&Stop"},
                 {"btnTrash", 176, L"&TrashClear"}, {"btnShutdown", 256, L"Shut&down"},
                 {"btnReboot", 336, L"&Reboot"},    {"btnVersion", 416, L"&Version"}};
  for (const auto& b : buttons) {
    const HWND button = window(b.name);
    ASSERT_NE(button, nullptr) << b.name;
    EXPECT_EQ(classOf(button), L"Button") << b.name;
    EXPECT_EQ(styleOf(button) & BS_TYPEMASK, BS_PUSHBUTTON) << b.name << ": no default button";
    EXPECT_TRUE(styleOf(button) & WS_CLIPSIBLINGS) << b.name;
    EXPECT_EQ(textOf(button), b.caption) << b.name;
    const RECT rect = clientRectOf(button);
    EXPECT_EQ(rect.left, b.left) << b.name;
    EXPECT_EQ(rect.top, 8) << b.name;
    EXPECT_EQ(rect.right - rect.left, 70) << b.name;
    EXPECT_EQ(rect.bottom - rect.top, 25) << b.name;

    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(button, WM_GETFONT, 0, 0)), sizeof font, &font);
    EXPECT_EQ(font.lfHeight, -12) << b.name;
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET) << b.name;
  }

  // Stacking: every button above the bar, which is the bottom child.
  EXPECT_EQ(GetWindow(bar, GW_HWNDLAST), bar);
  for (HWND child = GetWindow(main, GW_CHILD); child != bar;
       child = GetWindow(child, GW_HWNDNEXT)) {
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(classOf(child), L"Button");
  }
  // The stacking decides which control a click hits.
  POINT inCancel{16 + 35, 8 + 12};
  EXPECT_EQ(ChildWindowFromPointEx(main, inCancel, CWP_SKIPINVISIBLE), window("btnCancel"));

  EXPECT_EQ(GetFocus(), window("btnCancel")) << "focus starts on Cancel";
  EXPECT_EQ(form->focused(), control("btnCancel"));
  // Activated as it is shown, not before: a hidden window given the focus is activated at
  // once, input method and all, which would hold back its showing.
  EXPECT_FALSE(activatedWhileHidden);
}

TEST_F(Win32MainWindowTest, StateIsMirroredIntoTheControls) {
  const HWND bar = window("ProgressBar1");
  form->ProgressBar1.setPosition(42);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 42);
  form->procStop();
  EXPECT_EQ(textOf(window("btnStop")), L"Go(&s)");
  form->setCaption("K a m d o l ... \xE3\x81\x82\xE3\x81\xA8 0.5\xE7\xA7\x92");
  EXPECT_EQ(textOf(main), L"K a m d o l ... \x3042\x3068 0.5\x79D2");

  // The control cannot show an empty range: an empty bar stands for it.
  form->ProgressBar1.setMax(0);
  PBRANGE range{};
  SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_LT(range.iLow, range.iHigh);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), range.iLow);
  form->ProgressBar1.setMax(300);
  form->ProgressBar1.setPosition(300);
  SendMessageW(bar, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
  EXPECT_EQ(range.iHigh, 300);
  EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 300);
}

// Two ticks, so the timer repeats; how fast it runs is the benchmarks' concern, and the
// schedule is tested with a hand-driven clock.
TEST_F(Win32MainWindowTest, TheTimerTicksOnTheMessageLoop) {
  const int before = form->ProgressBar1.position();
  pumpUntil([&] { return form->ProgressBar1.position() <= before - 2; });
  EXPECT_LE(form->ProgressBar1.position(), before - 2);
  EXPECT_EQ(SendMessageW(window("ProgressBar1"), PBM_GETPOS, 0, 0), form->ProgressBar1.position());
  EXPECT_EQ(textOf(main).rfind(L"K a m d o l ... ", 0), 0u);
}

// --- Real keys and clicks.

struct Chord {
  std::vector<WORD> modifiers;
  WORD key;
};

void keyInput(std::vector<INPUT>& inputs, WORD vk, bool up) {
  INPUT input{};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = vk;
  input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  input.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  inputs.push_back(input);
}

void type(const Chord& chord) {
  std::vector<INPUT> inputs;
  for (WORD modifier : chord.modifiers) {
    keyInput(inputs, modifier, false);
  }
  keyInput(inputs, chord.key, false);
  keyInput(inputs, chord.key, true);
  for (auto it = chord.modifiers.rbegin(); it != chord.modifiers.rend(); ++it) {
    keyInput(inputs, *it, true);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// The portable key as the keys to press: its modifiers, then the key. The portable codes
// are the virtual-key codes.
Chord chordOf(const toolkit::KeyEvent& event) {
  Chord chord{{}, static_cast<WORD>(event.key)};
  if (event.ctrl) {
    chord.modifiers.push_back(VK_CONTROL);
  }
  if (event.alt) {
    chord.modifiers.push_back(VK_MENU);
  }
  if (event.shift) {
    chord.modifiers.push_back(VK_SHIFT);
  }
  return chord;
}

class Win32KeysTest : public Win32MainWindowTest,
                      public ::testing::WithParamInterface<testing::BackendKeyCase> {};

TEST_P(Win32KeysTest, Key) {
  const auto& c = GetParam();
  form->setFocus(control(c.focus));
  settle();
  type(chordOf(c.key));
  settle();
  EXPECT_EQ(actions.calls, c.calls);
  ASSERT_TRUE(IsWindow(main)) << "the window is still there";
  const char* after = c.focusAfter != nullptr ? c.focusAfter : c.focus;
  EXPECT_EQ(form->focused(), control(after));
  EXPECT_EQ(GetFocus(), window(after)) << "the native focus follows";
}

INSTANTIATE_TEST_SUITE_P(Table, Win32KeysTest, ::testing::ValuesIn(testing::backendKeyCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// With a Japanese input method on, a letter typed into a window with an input context
// starts a composition (VK_PROCESSKEY); these windows take no text and get none.
TEST_F(Win32MainWindowTest, NoWindowHasAnInputContext) {
  EXPECT_EQ(ImmGetContext(main), nullptr);
  for (const toolkit::Control* c : form->controls()) {
    EXPECT_EQ(ImmGetContext(window(c->name())), nullptr) << c->name();
  }
}

// A key held down arrives as one press and then repeats (bit 30 set): one command.
TEST_F(Win32MainWindowTest, AHeldKeyActsOnce) {
  form->setFocus(control("btnTrash"));
  settle();
  const HWND target = window("btnTrash");
  PostMessageW(target, WM_KEYDOWN, VK_SPACE, 0x00390001);
  for (int i = 0; i < 5; ++i) {
    PostMessageW(target, WM_KEYDOWN, VK_SPACE, 0x40390001);
  }
  PostMessageW(target, WM_KEYUP, VK_SPACE, static_cast<LPARAM>(0xC0390001u));
  settle();  // posted messages come before input, the sentinel last
  EXPECT_EQ(actions.calls, (Calls{"trash"}));
}

TEST_F(Win32MainWindowTest, CtrlCClosesTheProgram) {
  // Just before a tick: none may come once the window is closed.
  pumpUntil([this] { return form->ProgressBar1.position() == 99; });
  // Not a limit on the program: it only brings the close near the next tick.
  pumpUntil([] { return false; }, std::chrono::milliseconds(90));
  type({{VK_CONTROL}, 'C'});
  pumpUntil([this] { return ended; });
  EXPECT_TRUE(ended) << "the message loop ends";
  EXPECT_FALSE(IsWindow(main));
  EXPECT_EQ(form->caption(), "K a m d o l ... C l o s e");
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(Win32MainWindowTest, AltF4IsLeftToWindowsAndClosesAtOnce) {
  type({{VK_MENU}, VK_F4});
  pumpUntil([this] { return ended; });
  EXPECT_TRUE(ended);
  EXPECT_FALSE(IsWindow(main));
  EXPECT_NE(form->caption(), "K a m d o l ... C l o s e") << "not the Close command";
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(Win32MainWindowTest, NoTickRunsOnceTheWindowIsGone) {
  // Closed from outside, the way the system or the taskbar closes it, with a tick already
  // due: at 0 it would have asked for the shutdown.
  const int before = form->ProgressBar1.position();
  pumpUntil([&] { return form->ProgressBar1.position() != before; });  // just ticked
  form->ProgressBar1.setPosition(1);
  Sleep(150);  // the next tick falls due, then the close comes
  PostMessageW(main, WM_CLOSE, 0, 0);
  pumpUntil([this] { return ended; });
  EXPECT_TRUE(ended);
  EXPECT_EQ(form->ProgressBar1.position(), 1);
  EXPECT_TRUE(actions.calls.empty());
}

// What Windows sends at the end of the session, as every program's windows get it.
TEST_F(Win32MainWindowTest, TheSessionsEndIsAgreedToAndEndsTheProgramWithNoRequest) {
  const int running = form->Timer1.interval();
  EXPECT_EQ(SendMessageW(main, WM_QUERYENDSESSION, 0, 0), TRUE);
  EXPECT_EQ(SendMessageW(backend.applicationWindow(), WM_QUERYENDSESSION, 0, 0), TRUE);
  // Another program refused: the session goes on, and so does the countdown.
  SendMessageW(main, WM_ENDSESSION, FALSE, 0);
  EXPECT_TRUE(IsWindow(main));
  EXPECT_EQ(form->Timer1.interval(), running);
  // Windows may end the process as soon as the message returns.
  SendMessageW(main, WM_ENDSESSION, TRUE, 0);
  EXPECT_FALSE(IsWindow(main)) << "the window outlived WM_ENDSESSION";
  EXPECT_TRUE(form->closed());
  pumpUntil([this] { return ended || quit; });
  EXPECT_TRUE(ended || quit) << "the message loop ends";
  EXPECT_NE(form->caption(), "K a m d o l ... C l o s e") << "not the Close command";
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(Win32MainWindowTest, AClickPressesTheButtonOnceAndTakesTheFocus) {
  RECT rect{};
  GetWindowRect(window("btnTrash"), &rect);
  SetCursorPos((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, inputs, sizeof(INPUT));
  pumpUntil([this] { return !actions.calls.empty(); });
  settle();  // a second press would have come by now
  EXPECT_EQ(actions.calls, Calls{"trash"});
  EXPECT_EQ(GetFocus(), window("btnTrash"));
  EXPECT_EQ(form->focused(), control("btnTrash")) << "the form follows the native focus";

  // The letters act from the clicked button on.
  type({{}, 'S'});
  settle();
  EXPECT_EQ(form->Timer1.interval(), 0);
}

TEST_F(Win32MainWindowTest, ActivatingTheApplicationWindowHandsOnToTheMainWindow) {
  form->setFocus(control("btnReboot"));
  SetActiveWindow(backend.applicationWindow());
  pumpUntil([this] { return GetActiveWindow() == main; });
  EXPECT_EQ(GetActiveWindow(), main);
  EXPECT_EQ(GetFocus(), window("btnReboot")) << "the focus comes back where it was";
}

// Minimised all the same (by another program; the shell's Show Desktop minimises only
// windows with a minimise box): the window is back at once, still counting. NOTE: whether
// it is also the foreground window again is not asserted: under Wine the window manager's
// focus change for the minimising reaches Wine after the window is restored and, on a busy
// machine, takes the foreground from it (printed for the record).
TEST_F(Win32MainWindowTest, AMinimisedWindowComesBackAtOnce) {
  form->setFocus(control("btnReboot"));
  ShowWindow(main, SW_MINIMIZE);
  pumpUntil([this] { return !IsIconic(main); });
  EXPECT_FALSE(IsIconic(main));
  EXPECT_TRUE(IsWindowVisible(main));
  EXPECT_EQ(form->focused(), control("btnReboot")) << "the focus where it was";
  EXPECT_EQ(form->Timer1.interval(), 100) << "still counting";
  pumpUntil([this] { return GetForegroundWindow() == main; }, std::chrono::milliseconds(2000));
  std::printf("after the restore: foreground %s, focus %s\n",
              GetForegroundWindow() == main ? "the window" : "another window",
              GetFocus() == window("btnReboot") ? "on Reboot" : "elsewhere");
}

// What a screen reader reads through MSAA: each button by its caption without the
// ampersand, with its access key (what Wine's oleacc says is printed for the record: Wine
// 8 gives a button the role of a plain client area, 10, where Windows gives it 43, a push
// button, so the role is not asserted). NOTE: __uuidof, not IID_IAccessible, which mingw-w64's
// liboleacc.a resolves to an import thunk rather than the GUID.
std::wstring accessibleText(IAccessible* object, HRESULT (IAccessible::*get)(VARIANT, BSTR*)) {
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  BSTR text = nullptr;
  std::wstring result = L"(none)";
  if (SUCCEEDED((object->*get)(self, &text)) && text != nullptr) {
    result.assign(text, SysStringLen(text));
    SysFreeString(text);
  }
  return result;
}

long accessibleRole(IAccessible* object) {
  VARIANT self{};
  self.vt = VT_I4;
  self.lVal = CHILDID_SELF;
  VARIANT role{};
  if (FAILED(object->get_accRole(self, &role)) || role.vt != VT_I4) {
    return -1;
  }
  return role.lVal;
}

TEST_F(Win32MainWindowTest, ScreenReadersReadTheButtonsWithoutTheAmpersand) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  const struct {
    const char* name;
    const wchar_t* spoken;
    const wchar_t* key;
  } buttons[] = {{"btnCancel", L"Cancel", L"Alt+C"},    {"btnStop", L"Stop", L"Alt+S"},
                 {"btnTrash", L"TrashClear", L"Alt+T"}, {"btnShutdown", L"Shutdown", L"Alt+d"},
                 {"btnReboot", L"Reboot", L"Alt+R"},    {"btnVersion", L"Version", L"Alt+V"}};
  for (const auto& b : buttons) {
    IAccessible* object = nullptr;
    const HRESULT found =
        AccessibleObjectFromWindow(window(b.name), static_cast<DWORD>(OBJID_CLIENT),
                                   __uuidof(IAccessible), reinterpret_cast<void**>(&object));
    ASSERT_TRUE(SUCCEEDED(found)) << b.name << std::hex << ": " << found;
    const std::wstring name = accessibleText(object, &IAccessible::get_accName);
    const std::wstring key = accessibleText(object, &IAccessible::get_accKeyboardShortcut);
    EXPECT_EQ(name, b.spoken) << b.name;
    EXPECT_EQ(key, b.key) << b.name;
    std::printf("MSAA %s: name \"%ls\", role %ld, keyboard shortcut \"%ls\"\n", b.name,
                name.c_str(), accessibleRole(object), key.c_str());
    object->Release();
  }
  IAccessible* bar = nullptr;
  ASSERT_TRUE(
      SUCCEEDED(AccessibleObjectFromWindow(window("ProgressBar1"), static_cast<DWORD>(OBJID_CLIENT),
                                           __uuidof(IAccessible), reinterpret_cast<void**>(&bar))));
  std::printf("MSAA ProgressBar1: role %ld, value \"%ls\"\n", accessibleRole(bar),
              accessibleText(bar, &IAccessible::get_accValue).c_str());
  bar->Release();
  IAccessible* frame = nullptr;
  ASSERT_TRUE(SUCCEEDED(AccessibleObjectFromWindow(main, static_cast<DWORD>(OBJID_WINDOW),
                                                   __uuidof(IAccessible),
                                                   reinterpret_cast<void**>(&frame))));
  std::printf("MSAA Form1: role %ld, name \"%ls\"\n", accessibleRole(frame),
              accessibleText(frame, &IAccessible::get_accName).c_str());
  frame->Release();
  CoUninitialize();
}

// --- The Version message, inspected from a thread timer while it is up.

struct MessageSeen {
  bool found = false;
  std::wstring title;
  std::wstring text;
  HWND owner = nullptr;
  std::vector<std::wstring> buttons;
  bool icon = false;
  bool boxOnTop = false;
  bool mainOnTop = true;
  bool mainEnabled = true;
  int timerInterval = -1;
};

MessageSeen* seen = nullptr;
HWND seenMain = nullptr;
Kmain::TForm1* seenForm = nullptr;

BOOL CALLBACK noteChild(HWND child, LPARAM) {
  if (!IsWindowVisible(child)) {
    return TRUE;
  }
  const std::wstring kind = classOf(child);
  if (kind == L"Button") {
    seen->buttons.push_back(textOf(child));
  } else if (kind == L"Static") {
    if ((styleOf(child) & SS_TYPEMASK) == SS_ICON) {
      // Wine keeps an empty icon control in every message box.
      seen->icon = seen->icon || SendMessageW(child, STM_GETICON, 0, 0) != 0;
    } else if (!textOf(child).empty()) {
      seen->text = textOf(child);
    }
  }
  return TRUE;
}

BOOL CALLBACK findMessageBox(HWND hwnd, LPARAM) {
  if (classOf(hwnd) != L"#32770" || !IsWindowVisible(hwnd)) {
    return TRUE;
  }
  seen->found = true;
  seen->title = textOf(hwnd);
  seen->owner = GetWindow(hwnd, GW_OWNER);
  seen->boxOnTop = (exStyleOf(hwnd) & WS_EX_TOPMOST) != 0;
  seen->mainOnTop = (exStyleOf(seenMain) & WS_EX_TOPMOST) != 0;
  seen->mainEnabled = IsWindowEnabled(seenMain) != FALSE;
  seen->timerInterval = seenForm->Timer1.interval();
  EnumChildWindows(hwnd, noteChild, 0);
  PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
  return FALSE;
}

void CALLBACK inspectMessageBox(HWND, UINT, UINT_PTR id, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), findMessageBox, 0);
  if (seen->found) {
    KillTimer(nullptr, id);
  }
}

TEST_F(Win32MainWindowTest, TheVersionMessageStandsAboveTheUnpinnedWindow) {
  MessageSeen message;
  seen = &message;
  seenMain = main;
  seenForm = form;
  const UINT_PTR inspector = SetTimer(nullptr, 0, 100, inspectMessageBox);
  form->procVersion();  // returns once the inspector has pressed OK
  KillTimer(nullptr, inspector);

  ASSERT_TRUE(message.found);
  EXPECT_EQ(message.title, L"K a m d o l");
  EXPECT_EQ(message.text, toolkit::win32::toWide(Kmain::kVersionText));
  EXPECT_EQ(message.buttons, std::vector<std::wstring>{L"OK"});
  EXPECT_FALSE(message.icon);
  EXPECT_EQ(message.owner, main);
  EXPECT_FALSE(message.mainEnabled) << "the window takes no input meanwhile";
  EXPECT_FALSE(message.mainOnTop) << "nor is it kept on top";
  EXPECT_FALSE(message.boxOnTop);
  EXPECT_EQ(message.timerInterval, 0) << "the countdown is held";
  // NOTE: where the box stands is MessageBoxW's own doing (Windows centres it on the screen);
  // under Wine and openbox here it was centred in most runs and at 678, 498 instead of 640,
  // 400 in others, so its place is not checked here; kamdol_e2e.sh looks at it on X.

  EXPECT_TRUE(exStyleOf(main) & WS_EX_TOPMOST) << "on top again afterwards";
  EXPECT_EQ(form->Timer1.interval(), 100);
  seen = nullptr;
}

}  // namespace
}  // namespace kamdol
