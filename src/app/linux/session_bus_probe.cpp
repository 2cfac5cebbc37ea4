// Implements the session bus probe on sd-bus: the connection and its Hello go out without
// blocking (sd_bus_open_user starts them and returns), and the answer is awaited with a
// deadline of our own. sd-bus counts the bus as ready once Hello is answered.
// https://www.freedesktop.org/software/systemd/man/sd_bus_is_ready.html
#include "session_bus_probe.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace kamdol::app {

namespace {

std::string errnoText(int negativeErrno) {
  return std::generic_category().message(-negativeErrno);
}

SessionBusProbe stuck(std::string why) {
  return {SessionBusProbe::Outcome::kStuck, std::move(why)};
}

SessionBusProbe await(sd_bus* bus, std::chrono::milliseconds bound) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + bound;
  for (;;) {
    if (sd_bus_is_ready(bus) > 0) {
      return {SessionBusProbe::Outcome::kAnswers, {}};
    }
    // A bus that speaks out of turn fails here: a handshake it garbles, a hang-up.
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) {
      return stuck(errnoText(processed));
    }
    if (processed > 0) {
      continue;  // more may be waiting to be processed before anything is waited for
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return stuck("no answer to Hello within " + std::to_string(bound.count()) + " ms");
    }
    const int waited = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
    if (waited < 0 && waited != -EINTR) {
      return stuck(errnoText(waited));
    }
  }
}

}  // namespace

SessionBusProbe probeSessionBus(std::chrono::milliseconds bound) {
  sd_bus* bus = nullptr;
  const int opened = sd_bus_open_user(&bus);
  if (opened < 0) {
    // Nothing there, found out at once: every other client finds the same as quickly. A
    // listener whose queue of connections is full is not that: a blocking connect waits.
    return opened == -EAGAIN ? stuck(errnoText(opened)) : SessionBusProbe{};
  }
  SessionBusProbe probe = await(bus, bound);
  // Not flushed: a stuck bus would take nothing more.
  sd_bus_close_unref(bus);
  return probe;
}

void forgetSessionBus() {
  // An address of no transport at all: libdbus, GDBus and sd-bus all refuse it at once, and
  // none of them goes looking for another bus (libdbus's autolaunch, for one, is for an
  // address that is not set).
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  // Qt's and GTK's AT-SPI bridges connect straight to an accessibility bus named here,
  // whatever the session bus does; GTK's stays off with NO_AT_BRIDGE.
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::setenv("NO_AT_BRIDGE", "1", 1);
}

}  // namespace kamdol::app
