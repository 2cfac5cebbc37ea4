// Calls one of the system actions through makeWin32Actions(), named by the first argument:
//   empty-trash          emptyTrash with no owner window, then the message loop until done
//   empty-trash-owned    the same, owned by a hidden top-level window of this process
//   empty-trash-abandon  emptyTrash, abandoned at once, then the actions destroyed: prints
//                        whether `done` ran, which it must not
//   shutdown | restart
// For shutdown and restart it prints whether SeShutdownPrivilege is enabled in the
// process token before and after, since Wine grants the request either way and only this
// shows that the privilege is asked for. Exit codes: 0 done, 2 usage, 3 no owner window.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "kamdol/actions/win32/win32_actions.h"

namespace {

const char* shutdownPrivilegeState() {
  LUID shutdown{};
  if (!LookupPrivilegeValueW(nullptr, SE_SHUTDOWN_NAME, &shutdown)) {
    return "unknown";
  }
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return "unknown";
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenPrivileges, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  const char* state = "unknown";
  if (size != 0 && GetTokenInformation(token, TokenPrivileges, buffer.data(), size, &size)) {
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    state = "absent";
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
      const LUID_AND_ATTRIBUTES& entry = privileges->Privileges[i];
      if (entry.Luid.LowPart == shutdown.LowPart && entry.Luid.HighPart == shutdown.HighPart) {
        state = (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0 ? "enabled" : "disabled";
      }
    }
  }
  CloseHandle(token);
  return state;
}

// Empties through `actions` and turns the message loop until `done` has run.
void emptyAndWait(kamdol::actions::SystemActions& actions, HWND owner) {
  bool done = false;
  actions.emptyTrash(owner, [&] {
    done = true;
    PostQuitMessage(0);
  });
  std::printf("done before the loop: %s\n", done ? "yes" : "no");
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::printf("done: %s\n", done ? "yes" : "no");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr,
                 "usage: actions_probe "
                 "empty-trash|empty-trash-owned|empty-trash-abandon|shutdown|restart\n");
    return 2;
  }
  auto actions = kamdol::actions::makeWin32Actions();
  const char* operation = argv[1];

  if (std::strcmp(operation, "empty-trash") == 0) {
    emptyAndWait(*actions, nullptr);
  } else if (std::strcmp(operation, "empty-trash-abandon") == 0) {
    bool done = false;
    actions->emptyTrash(nullptr, [&] { done = true; });
    actions->abandonEmptying();
    actions.reset();  // returns once the shell has
    MSG msg{};
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&msg);
    }
    std::printf("done: %s\n", done ? "yes" : "no");
  } else if (std::strcmp(operation, "empty-trash-owned") == 0) {
    // Never shown: the owner only has to be a real window of this process.
    HWND owner = CreateWindowExW(0, L"STATIC", L"actions probe", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                                 CW_USEDEFAULT, 200, 100, nullptr, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (owner == nullptr) {
      std::fprintf(stderr, "actions_probe: no owner window (error %lu)\n", GetLastError());
      return 3;
    }
    emptyAndWait(*actions, owner);
    DestroyWindow(owner);
  } else if (std::strcmp(operation, "shutdown") == 0 || std::strcmp(operation, "restart") == 0) {
    std::printf("privilege before: %s\n", shutdownPrivilegeState());
    if (operation[0] == 's') {
      actions->shutdown();
    } else {
      actions->restart();
    }
    std::printf("privilege after: %s\n", shutdownPrivilegeState());
  } else {
    std::fprintf(stderr, "actions_probe: unknown operation %s\n", operation);
    return 2;
  }
  std::printf("%s: done\n", operation);
  return 0;
}
