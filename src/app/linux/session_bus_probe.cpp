// Implements the session bus probe on sd-bus: the connection and its Hello go out without
// blocking (sd_bus_open_user starts them and returns), and the answers are awaited with a
// deadline of our own. sd-bus counts the bus as ready once Hello is answered.
// https://www.freedesktop.org/software/systemd/man/sd_bus_is_ready.html
#include "session_bus_probe.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

namespace kamdol::app {

namespace {

using Clock = std::chrono::steady_clock;

std::string errnoText(int negativeErrno) {
  return std::generic_category().message(-negativeErrno);
}

SessionBusProbe stuck(std::string why) {
  return {SessionBusProbe::Outcome::kStuck, std::move(why), true};
}

// Runs the connection until `done` holds; what went wrong when the connection fails or
// `deadline` passes first.
template <typename Done>
std::optional<std::string> awaitUntil(sd_bus* bus, Clock::time_point deadline,
                                      std::chrono::milliseconds bound, const Done& done) {
  for (;;) {
    if (done()) {
      return std::nullopt;
    }
    // A bus that speaks out of turn fails here: a handshake it garbles, a hang-up.
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) {
      return errnoText(processed);
    }
    if (processed > 0) {
      continue;  // more may be waiting to be processed before anything is waited for
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return "no answer within " + std::to_string(bound.count()) + " ms";
    }
    const int waited = sd_bus_wait(bus, static_cast<std::uint64_t>(left.count()));
    if (waited < 0 && waited != -EINTR) {
      return errnoText(waited);
    }
  }
}

int keepReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  *static_cast<sd_bus_message**>(userdata) = sd_bus_message_ref(reply);
  return 0;
}

// Sends a call with one string argument, whose answer (an error is one too) lands in
// `*reply`; false when it could not be sent. The caller unrefs `*reply`.
bool ask(sd_bus* bus, const char* service, const char* object, const char* interface,
         const char* method, const char* argument, sd_bus_message** reply) {
  sd_bus_message* call = nullptr;
  int rc = sd_bus_message_new_method_call(bus, &call, service, object, interface, method);
  if (rc >= 0) {
    rc = sd_bus_message_append(call, "s", argument);
  }
  if (rc >= 0) {
    rc = sd_bus_call_async(bus, nullptr, call, &keepReply, reply, 0);
  }
  sd_bus_message_unref(call);
  return rc >= 0;
}

// Whether the answer to a call sent with ask() came in time.
bool answered(sd_bus* bus, Clock::time_point deadline, std::chrono::milliseconds bound, bool asked,
              sd_bus_message** reply) {
  return asked && !awaitUntil(bus, deadline, bound, [reply] { return *reply != nullptr; });
}

// Qt's bridge asks the service only where the name has an owner, and then its status first
// of all: a service that answers that, even with an error, answers Qt as quickly. The
// owner was asked for with the connection (`ownerAsked`, the answer to come in `*owner`).
bool accessibilityAnswers(sd_bus* bus, Clock::time_point deadline, std::chrono::milliseconds bound,
                          bool ownerAsked, sd_bus_message** owner) {
  const bool came = answered(bus, deadline, bound, ownerAsked, owner);
  int owned = 0;
  if (*owner == nullptr || sd_bus_message_get_error(*owner) != nullptr ||
      sd_bus_message_read(*owner, "b", &owned) < 0) {
    owned = 0;
  }
  if (!came) {
    return false;  // not even the bus answered in time: Qt would wait on it as long
  }
  if (owned == 0) {
    return true;
  }
  sd_bus_message* status = nullptr;
  const bool asked = ask(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                         "GetAll", "org.a11y.Status", &status);
  const bool statusCame = answered(bus, deadline, bound, asked, &status);
  sd_bus_message_unref(status);
  return statusCame;
}

SessionBusProbe await(sd_bus* bus, std::chrono::milliseconds bound) {
  const Clock::time_point deadline = Clock::now() + bound;
  // Asked at once: sd-bus sends it right behind Hello, and both answers come in one wait.
  sd_bus_message* owner = nullptr;
  const bool ownerAsked = ask(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner", "org.a11y.Bus", &owner);
  SessionBusProbe probe{SessionBusProbe::Outcome::kAnswers, {}, true};
  if (auto failed = awaitUntil(bus, deadline, bound, [bus] { return sd_bus_is_ready(bus) > 0; })) {
    probe = stuck("Hello: " + *failed);
  } else {
    probe.accessibilityAnswers = accessibilityAnswers(bus, deadline, bound, ownerAsked, &owner);
  }
  sd_bus_message_unref(owner);
  return probe;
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

SessionBusHidden::SessionBusHidden() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    had_ = true;
    address_ = address;
  }
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

SessionBusHidden::~SessionBusHidden() {
  if (had_) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

}  // namespace kamdol::app
