// Asks systemd-logind, on the system bus, to power off or reboot, without blocking: the
// request goes out at once and its answer is read later from the event loop, through an
// FdWatch. logind may first have polkit ask the user for a password, which can take as
// long as the user likes; meanwhile the window keeps repainting and its commands work.
//
// A request that fails writes one line to the error stream naming the request and why,
// such as "kamdol: shutdown refused: Access denied"; a request that succeeds writes
// nothing. There is no other outcome: callers act on none.
//
// The bus connection is opened by the first request and closed again once every request
// on it has its answer, so a run that asks for nothing never touches the bus, and a bus
// that went away is simply opened afresh by the next request.
#pragma once

#include <cstddef>
#include <iostream>
#include <memory>

#include "kamdol/loop/fd_watch.h"

namespace kamdol::actions {

class LogindClient {
 public:
  // `watch` and `errors` must outlive the client. DBUS_SYSTEM_BUS_ADDRESS, when set, names
  // the system bus to use.
  explicit LogindClient(loop::FdWatch& watch, std::ostream& errors = std::cerr);
  LogindClient(const LogindClient&) = delete;
  LogindClient& operator=(const LogindClient&) = delete;
  // Drops the connection without waiting: a request still unanswered stays with logind,
  // which may carry it out, and nothing more is reported for it.
  ~LogindClient();

  // org.freedesktop.login1.Manager.PowerOff(true), reported as "shutdown".
  void powerOff();
  // org.freedesktop.login1.Manager.Reboot(true), reported as "restart".
  void reboot();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kamdol::actions
