// KeepAwake on Windows: the calling thread's execution state. windows.h stays inside the
// source file.
#pragma once

#include <cstdint>
#include <memory>

#include "kamdol/actions/keep_awake.h"

namespace kamdol::actions {

// hold() asks for ES_CONTINUOUS | ES_SYSTEM_REQUIRED, which keeps Windows from sleeping on
// idle without keeping the display on; release() sets ES_CONTINUOUS alone, which clears
// it. The state belongs to the thread that sets it, so every call, the destructor's too,
// must come from one thread: the window's.
class Win32KeepAwake final : public KeepAwake {
 public:
  // SetThreadExecutionState's shape, for a test to put a recorder around the call.
  using SetExecutionState = std::uint32_t (*)(std::uint32_t flags);

  // Null: SetThreadExecutionState itself.
  explicit Win32KeepAwake(SetExecutionState call = nullptr);
  Win32KeepAwake(const Win32KeepAwake&) = delete;
  Win32KeepAwake& operator=(const Win32KeepAwake&) = delete;
  // Lets go, if held.
  ~Win32KeepAwake() override;

  void hold() override;
  void release() override;

 private:
  SetExecutionState call_;
  bool held_ = false;
};

std::unique_ptr<KeepAwake> makeWin32KeepAwake();

}  // namespace kamdol::actions
