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

#include <functional>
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

  // `answered`, when given, runs once the request has its outcome, whichever it is (logind's
  // answer, no reply, no bus): from the event loop, or before the call returns where the
  // request could not be made. It must not call the client again. It never runs once the
  // client is gone.
  // org.freedesktop.login1.Manager.PowerOff(true), reported as "shutdown".
  void powerOff(std::function<void()> answered = {});
  // org.freedesktop.login1.Manager.Reboot(true), reported as "restart".
  void reboot(std::function<void()> answered = {});

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kamdol::actions
