#include <windows.h>

#include <algorithm>

#include "null_internal.h"

namespace kamdol::toolkit::null {

// No descriptor is ever watched here: the watches are Linux's only (null_fd_watch.h).
void waitForDescriptors(std::vector<WaitEntry>&, std::optional<Clock::time_point> until) {
  if (!until) {
    return;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  if (left > 0) {
    ::Sleep(static_cast<DWORD>(std::min<decltype(left)>(left, INFINITE - 1)));
  }
}

}  // namespace kamdol::toolkit::null
