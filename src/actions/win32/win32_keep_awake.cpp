// Implements Win32KeepAwake on SetThreadExecutionState.
// https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-setthreadexecutionstate
#include "kamdol/actions/win32/win32_keep_awake.h"

#include <windows.h>

#include "kamdol/report/win32_report.h"

namespace kamdol::actions {
namespace {

std::uint32_t setThreadExecutionState(std::uint32_t flags) {
  return SetThreadExecutionState(static_cast<EXECUTION_STATE>(flags));
}

}  // namespace

Win32KeepAwake::Win32KeepAwake(SetExecutionState call)
    : call_(call != nullptr ? call : &setThreadExecutionState) {}

Win32KeepAwake::~Win32KeepAwake() {
  release();
}

void Win32KeepAwake::hold() {
  if (held_) {
    return;
  }
  // NOTE: ES_CONTINUOUS makes the request last until changed; without it the call would
  // only reset the idle timer once. The user can still choose to sleep.
  if (call_(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
    // 0 is the call's failure; the countdown runs on regardless.
    report::win32::failure(L"cannot keep the system awake: SetThreadExecutionState failed");
    return;
  }
  held_ = true;
}

void Win32KeepAwake::release() {
  if (!held_) {
    return;
  }
  held_ = false;
  call_(ES_CONTINUOUS);
}

std::unique_ptr<KeepAwake> makeWin32KeepAwake() {
  return std::make_unique<Win32KeepAwake>();
}

}  // namespace kamdol::actions
