// Shuts down or restarts the way the desktop's own Power Off does: through the session
// manager on the session bus (session_desktops.h), which asks every program of the session
// first and lets any of them refuse; through logind (LogindClient) only where no session
// manager answers. Nothing blocks the event loop: each step is an asynchronous call whose
// answer is read later through an FdWatch. The session bus connection is opened by a request
// and closed again once no request waits for an answer or listens for a cancellation.
//
// For each request: who owns the desktops' names (ListNames, ListActivatableNames), for GNOME's
// shared name an introspection, then the desktop's call. Its outcome:
// - taken: nothing is written; the session manager ends the session and powers off. Where the
//   desktop announces a cancelled end afterwards, the client listens for it;
// - cancelled, or refused with the desktop's own error: a refused request, one line reported
//   such as "shutdown refused: Xfce cancelled the end of the session";
// - not taken (any other error: no such method, no reply...): logind is asked instead, and one
//   line says so: "shutdown: GNOME did not take it (...); asking logind instead".
// No session bus, or none of the desktops on it: logind, and nothing is reported.
#pragma once

#include <memory>

#include "kamdol/actions/linux/logind_client.h"
#include "kamdol/loop/fd_watch.h"
#include "kamdol/report/report.h"

namespace kamdol::actions {

class SessionManagerClient {
 public:
  // `watch` and `logind` must outlive the client; failures go to `failures`.
  // DBUS_SESSION_BUS_ADDRESS, when set, names the session bus to use.
  SessionManagerClient(loop::FdWatch& watch, LogindClient& logind,
                       report::Sink failures = report::failure);
  SessionManagerClient(const SessionManagerClient&) = delete;
  SessionManagerClient& operator=(const SessionManagerClient&) = delete;
  // Drops the connection without waiting; a call already sent stays with the session manager.
  ~SessionManagerClient();

  void shutdown();
  void restart();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kamdol::actions
