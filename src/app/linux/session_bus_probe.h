// Whether the session bus answers, learnt before anything on the window's thread connects to
// it. Qt's accessibility bridge (and whatever else of Qt's uses the session bus) connects
// with a blocking call that has no bound: a bus that accepts and then says nothing, answers
// garbage, is stopped, or never answers Hello would keep the window from ever showing, and
// with it the countdown and the shutdown.
#pragma once

#include <chrono>
#include <string>

namespace kamdol::app {

// How long the probe waits for the session bus to answer, and so the longest a bus that does
// not answer holds the window back. A working bus answers Hello in about half a millisecond,
// and took 12 ms at worst over 200 probes on a machine loaded 25 deep; the window of a
// normal start takes up to a second there on top of this.
inline constexpr std::chrono::milliseconds kSessionBusBound{500};

struct SessionBusProbe {
  enum class Outcome {
    kAnswers,  // Hello answered: the bus works
    kAbsent,   // no bus to connect to (no address, no socket, nobody listening): every
               // client finds that out at once by itself
    kStuck,    // connected, but no working answer within the bound
  };
  Outcome outcome = Outcome::kAbsent;
  std::string why;  // for kStuck: what went wrong, in the system's words or ours
  // For kAnswers: false when the accessibility service (org.a11y.Bus, AT-SPI's launcher) is
  // on the bus but has not answered within the bound. Qt's bridge reads its status with
  // calls that wait up to 25 s each, twice, before the window can show.
  bool accessibilityAnswers = true;
};

// Connects to the session bus as sd_bus_open_user() names it (DBUS_SESSION_BUS_ADDRESS, else
// $XDG_RUNTIME_DIR/bus) and waits at most `bound` for the bus to answer Hello, and, where
// the accessibility service has a name on it, for that service to answer what Qt asks it
// first. The connection is closed again before it returns.
SessionBusProbe probeSessionBus(std::chrono::milliseconds bound = kSessionBusBound);

// For a bus that is stuck: points this process's session bus at nothing, so that nothing of
// Qt's (its accessibility bridge, the platform theme, a global menu) and no library under it
// connects to it and waits. AT-SPI's own variables go too: accessibility stays off for the
// run. Call before the application object exists, while the process has one thread.
void forgetSessionBus();

// For a bus that answers while its accessibility service does not: the session bus hidden
// while the backend starts Qt's accessibility bridge (which then never looks at it again),
// and named again afterwards for everything else (the session manager, the portal).
class SessionBusHidden {
 public:
  SessionBusHidden();
  ~SessionBusHidden();
  SessionBusHidden(const SessionBusHidden&) = delete;
  SessionBusHidden& operator=(const SessionBusHidden&) = delete;

 private:
  bool had_ = false;
  std::string address_;
};

}  // namespace kamdol::app
