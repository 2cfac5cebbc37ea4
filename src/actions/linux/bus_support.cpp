#include "bus_support.h"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <system_error>

#include "kamdol/report/outside_text.h"

namespace kamdol::actions::bus {

namespace {

std::uint64_t monotonicNowUsec() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

}  // namespace

int armWatch(sd_bus* bus, loop::FdWatch& watch, std::function<void()> ready,
             std::optional<std::chrono::steady_clock::time_point> wakeAt) {
  const int fd = sd_bus_get_fd(bus);
  if (fd < 0) {
    return fd;
  }
  const int events = sd_bus_get_events(bus);
  if (events < 0) {
    return events;
  }
  // An absolute CLOCK_MONOTONIC time, UINT64_MAX for none.
  std::uint64_t until = 0;
  const int rc = sd_bus_get_timeout(bus, &until);
  if (rc < 0) {
    return rc;
  }
  std::optional<std::chrono::microseconds> timeout;
  if (until != UINT64_MAX) {
    const std::uint64_t now = monotonicNowUsec();
    timeout = std::chrono::microseconds(
        static_cast<std::chrono::microseconds::rep>(until > now ? until - now : 0));
  }
  if (wakeAt) {
    const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                                   *wakeAt - std::chrono::steady_clock::now()),
                               std::chrono::microseconds(0));
    timeout = timeout ? std::min(*timeout, left) : left;
  }
  watch.watch(fd, static_cast<short>(events), timeout, std::move(ready));
  return 0;
}

int processAll(sd_bus* bus) {
  for (;;) {
    const int rc = sd_bus_process(bus, nullptr);
    if (rc <= 0) {
      return rc;
    }
  }
}

std::string errnoText(int negativeErrno) {
  return std::generic_category().message(-negativeErrno);
}

std::string oneLine(std::string_view text) {
  return report::outsideText(text);
}

std::string errorText(const sd_bus_error* error) {
  if (error->message != nullptr && error->message[0] != '\0') {
    return oneLine(error->message);
  }
  return error->name != nullptr ? oneLine(error->name) : std::string("unknown error");
}

}  // namespace kamdol::actions::bus
