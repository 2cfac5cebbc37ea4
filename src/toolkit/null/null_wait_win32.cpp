#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "null_internal.h"

namespace kamdol::toolkit::null {

void waitForDescriptors(std::vector<WaitEntry>& entries, std::optional<Clock::time_point> until) {
  if (!entries.empty()) {
    // Nothing in the Windows build watches a descriptor: only the Linux actions do. A
    // watch here is a wiring mistake, reported once rather than left to hang.
    std::fputs("kamdol: the null backend cannot watch descriptors on Windows\n", stderr);
    std::abort();
  }
  if (!until) {
    return;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  if (left > 0) {
    ::Sleep(static_cast<DWORD>(std::min<decltype(left)>(left, INFINITE - 1)));
  }
}

}  // namespace kamdol::toolkit::null
