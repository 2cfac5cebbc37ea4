// What the Windows build asks of the system beyond its window, under Wine on a real display:
// keeping the system awake (through a recorder of the tests' own around the call, as Wine
// shows no execution state), the move on a change of resolution, the taskbar's picture,
// the text of a fatal failure, and the manifest inside the executable.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "kamdol/actions/win32/win32_keep_awake.h"
#include "kamdol/toolkit/application.h"
#include "kamdol/ui/kmain.h"
#include "win32_internal.h"

namespace kamdol {
namespace {

// --- Keeping the system awake.

struct ExecutionStateCall {
  std::uint32_t flags;
  std::uint32_t previous;  // what the real call returned: 0 is its failure
};
std::vector<ExecutionStateCall> executionStateCalls;

std::uint32_t recordExecutionState(std::uint32_t flags) {
  const auto previous = static_cast<std::uint32_t>(SetThreadExecutionState(flags));
  executionStateCalls.push_back({flags, previous});
  return previous;
}

std::vector<std::uint32_t> recordedFlags() {
  std::vector<std::uint32_t> flags;
  for (const auto& call : executionStateCalls) {
    flags.push_back(call.flags);
  }
  return flags;
}

constexpr std::uint32_t kHold = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;
constexpr std::uint32_t kRelease = ES_CONTINUOUS;

TEST(Win32KeepAwakeTest, SetsAndClearsTheThreadsExecutionStateOnce) {
  executionStateCalls.clear();
  {
    actions::Win32KeepAwake keepAwake(&recordExecutionState);
    keepAwake.hold();
    keepAwake.hold();
    keepAwake.release();
    keepAwake.release();
    keepAwake.hold();
  }  // the end lets go
  EXPECT_EQ(recordedFlags(), (std::vector<std::uint32_t>{kHold, kRelease, kHold, kRelease}));
  for (const auto& call : executionStateCalls) {
    EXPECT_NE(call.previous, 0u) << "the system refused flags " << call.flags;
  }
}

class NoActions : public actions::SystemActions {
 public:
  void emptyTrash(actions::OwnerWindow, std::function<void()>) override {}
  void abandonEmptying() override {}
  void shutdown() override { ++shutdowns; }
  void restart() override {}
  int shutdowns = 0;
};

// The program's main window on the Win32 backend, with the recorder in the keep-awake.
class Win32WindowTest : public ::testing::Test {
 protected:
  Win32WindowTest() : app(backend) {
    executionStateCalls.clear();
    app.initialize();
    app.setTitle("K a m d o l");
    form = &app.createForm<Kmain::TForm1>(actions, &keepAwake);
    peer = static_cast<toolkit::win32::Win32FormPeer*>(form->peer());
    main = peer->hwnd();
    app.showMainForm();
    // Shown, placed by the window manager and active: nothing of that is still on its way
    // while a test counts messages. The limit only bounds a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (GetForegroundWindow() != main && std::chrono::steady_clock::now() < until) {
      pump();
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    pump();
  }
  void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      backend.process(msg);
    }
  }

  actions::Win32KeepAwake keepAwake{&recordExecutionState};
  NoActions actions;
  toolkit::win32::Win32Backend backend;
  toolkit::Application app;
  Kmain::TForm1* form = nullptr;
  toolkit::win32::Win32FormPeer* peer = nullptr;
  HWND main = nullptr;
};

TEST_F(Win32WindowTest, TheCountdownHoldsTheSystemAwakeWhileItRuns) {
  EXPECT_EQ(recordedFlags(), std::vector<std::uint32_t>{kHold}) << "from the start";
  form->btnStop.click();
  form->btnStop.click();
  form->btnShutdown.click();
  EXPECT_EQ(actions.shutdowns, 1);
  EXPECT_EQ(recordedFlags(), (std::vector<std::uint32_t>{kHold, kRelease, kHold, kRelease}));
  for (const auto& call : executionStateCalls) {
    EXPECT_NE(call.previous, 0u);
  }
}

// --- A change of resolution.

int positionChanges = 0;
HWND watched = nullptr;

LRESULT CALLBACK countPositionChanges(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
  if (code == HC_ACTION && message->hwnd == watched && message->message == WM_WINDOWPOSCHANGING) {
    ++positionChanges;
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

TEST_F(Win32WindowTest, ANewResolutionMovesAndSizesTheWindowInOneStep) {
  RECT before{};
  GetWindowRect(main, &before);
  // Windows suggests a place and a size; the size here is deliberately wrong, as the
  // window's own computation is the one that counts.
  RECT suggested{120, 90, 120 + 10, 90 + 10};
  watched = main;
  positionChanges = 0;
  HHOOK hook =
      SetWindowsHookExW(WH_CALLWNDPROC, countPositionChanges, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook, nullptr);
  SendMessageW(main, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));
  UnhookWindowsHookEx(hook);
  pump();

  RECT after{};
  GetWindowRect(main, &after);
  EXPECT_EQ(positionChanges, 1) << "one SetWindowPos for the place and the size";
  EXPECT_EQ(after.left, 120);
  EXPECT_EQ(after.top, 90);
  // 500 × 40 at 96 dpi are 750 × 60 at 144, in a frame of that resolution.
  RECT expected{0, 0, 750, 60};
  AdjustWindowRectExForDpi(&expected, static_cast<DWORD>(GetWindowLongPtrW(main, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(main, GWL_EXSTYLE)), 144);
  EXPECT_EQ(after.right - after.left, expected.right - expected.left);
  EXPECT_EQ(after.bottom - after.top, expected.bottom - expected.top);
  EXPECT_GT(after.right - after.left, before.right - before.left);
}

// --- The taskbar's picture of the zero-size application window.

TEST_F(Win32WindowTest, TheTaskbarPictureIsTheMainWindowScaledToFitAndOpaque) {
  RECT outer{};
  GetWindowRect(main, &outer);
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  HBITMAP picture = toolkit::win32::pictureOf(main, 200, 120);
  ASSERT_NE(picture, nullptr);
  DIBSECTION dib{};
  ASSERT_EQ(GetObjectW(picture, sizeof dib, &dib), static_cast<int>(sizeof dib));
  EXPECT_EQ(dib.dsBm.bmBitsPixel, 32);
  EXPECT_EQ(dib.dsBm.bmWidth, 200) << "the wide strip fills the width";
  EXPECT_LE(dib.dsBm.bmHeight, 120);
  EXPECT_NEAR(dib.dsBm.bmHeight, 200.0 * height / width, 1.0);
  const auto* pixels = static_cast<const std::uint32_t*>(dib.dsBm.bmBits);
  const auto count = static_cast<std::size_t>(dib.dsBm.bmWidth * dib.dsBm.bmHeight);
  bool opaque = true;
  bool drawn = false;
  for (std::size_t i = 0; i < count; ++i) {
    opaque = opaque && (pixels[i] >> 24) == 0xFF;
    drawn = drawn || (pixels[i] & 0xFFFFFF) != 0;
  }
  EXPECT_TRUE(opaque) << "DWM would show an alpha of 0 as transparent";
  // NOTE: Wine's PrintWindow paints the window's background only, without its frame and
  // controls, so all that shows here is that the window was drawn at all: a new bitmap
  // is black.
  EXPECT_TRUE(drawn) << "the window was not drawn into the picture";
  DeleteObject(picture);

  EXPECT_EQ(toolkit::win32::pictureOf(backend.applicationWindow(), 200, 120), nullptr)
      << "the zero-size window itself has no picture";
}

// --- Failures that leave no window.

TEST(Win32FailureTextTest, NamesTheCallAndTheSystemsReasonOnOneLine) {
  const std::wstring text = toolkit::win32::failureText(L"SetTimer", ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(text.rfind(L"SetTimer failed: ", 0), 0u);
  EXPECT_GT(text.size(), std::wstring(L"SetTimer failed: ").size() + 4);
  EXPECT_EQ(text.find_first_of(L"\r\n"), std::wstring::npos);
  EXPECT_NE(text.back(), L' ');
  EXPECT_EQ(toolkit::win32::failureText(L"CreateWindowExW", 0x2BADF00Du),
            L"CreateWindowExW failed: error 732819469")
      << "a code the system has no text for";
}

// --- The manifest inside the executable.

// The program's executable, from the Unix path the test was given.
std::wstring programPath() {
  const char* path = std::getenv("KAMDOL_EXE");
  if (path == nullptr) {
    return {};
  }
  std::wstring windows = L"Z:" + toolkit::win32::toWide(path);
  for (wchar_t& c : windows) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  return windows;
}

TEST(Win32ManifestTest, TheExecutableDeclaresWindows10AndPerMonitorAwareness) {
  const std::wstring exe = programPath();
  if (exe.empty()) {
    GTEST_SKIP() << "KAMDOL_EXE names no program";
  }
  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(module, nullptr);
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
  ASSERT_NE(resource, nullptr) << "no manifest resource 1";
  HGLOBAL loaded = LoadResource(module, resource);
  const auto* bytes = static_cast<const char*>(LockResource(loaded));
  ASSERT_NE(bytes, nullptr);
  const std::string manifest(bytes, SizeofResource(module, resource));
  FreeLibrary(module);
  for (const char* wanted :
       {"<compatibility xmlns=\"urn:schemas-microsoft-com:compatibility.v1\">",
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>", "PerMonitorV2",
        "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "level=\"asInvoker\""}) {
    EXPECT_NE(manifest.find(wanted), std::string::npos) << wanted;
  }
}

}  // namespace
}  // namespace kamdol
