// Asks systemd-logind, on the system bus, to power off or reboot, without blocking: the
// request goes out at once and its answer is read later from the event loop, through an
// FdWatch. logind may first have polkit ask the user for a password, which can take as
// long as the user likes; meanwhile the window keeps repainting and its commands work.
//
// A request that fails reports one line naming the request and why, such as
// "shutdown refused: Access denied"; a request that succeeds reports nothing. There is no other
// outcome: callers act on none.
//
// The bus connection is opened by the first request and closed again once every request
// on it has its answer, so a run that asks for nothing never touches the bus, and a bus
// that went away is simply opened afresh by the next request.
#pragma once

#include <memory>

#include "kamdol/loop/fd_watch.h"
#include "kamdol/report/report.h"

namespace kamdol::actions {

class LogindClient {
 public:
  // `watch` must outlive the client; failures go to `failures`. DBUS_SYSTEM_BUS_ADDRESS,
  // when set, names the system bus to use.
  explicit LogindClient(loop::FdWatch& watch, report::Sink failures = report::failure);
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
