// Shuts down or restarts the way the desktop's own Power Off does: through the session
// manager on the session bus (session_desktops.h), which asks every program of the session
// first and lets any of them refuse; through logind (LogindClient) only where no session
// manager takes the request. Nothing blocks the event loop: each step is an asynchronous call
// whose answer is read later through an FdWatch. The session bus connection is opened by a
// request and closed again once the request no longer waits for an answer or listens for a
// cancellation.
//
// One request at a time: while a shutdown or restart waits for its outcome (the session
// manager's answer, a cancellation it may still announce, or logind's answer), a further
// shutdown() or restart() sends nothing and writes nothing. Once the outcome has come, the
// next call makes a new request.
//
// For each request: who owns the desktops' names (ListNames, ListActivatableNames), which
// unique name owns the chosen desktop's (GetNameOwner), for GNOME's shared name an
// introspection, then the desktop's call, sent to that unique name. Its outcome:
// - taken: nothing is written; the session manager ends the session and powers off. Where the
//   desktop announces a cancelled end afterwards, the client listens for it, from that unique
//   name only (or from the bus, for a name that loses its owner);
// - cancelled, or refused with the desktop's own error: a refused request, one line reported
//   such as "shutdown refused: Xfce cancelled the end of the session";
// - not taken (any other error: no such method, no reply...): the next desktop owned on the
//   bus is asked, and after the last logind, with one line for all of them:
//   "shutdown: GNOME did not take it (...); asking logind instead".
// No session bus, or none of the desktops on it: logind, and nothing is reported.
//
// How long each step may take (SessionManagerBounds): every call has the bus's usual reply
// timeout, except GNOME's Shutdown and Reboot, which gnome-session answers only once the
// session has ended, after its dialog and whatever the session's programs ask their user.
// That call has none; instead the session manager is asked a cheap question every few
// seconds, and one that leaves it unanswered has stopped working and has not taken the
// request: logind is asked.
#pragma once

#include <chrono>
#include <memory>

#include "kamdol/actions/linux/logind_client.h"
#include "kamdol/loop/fd_watch.h"
#include "kamdol/report/report.h"

namespace kamdol::actions {

struct SessionManagerBounds {
  // Every call's reply timeout, but that of a request a desktop answers at the session's end.
  std::chrono::milliseconds reply = std::chrono::seconds(25);
  // While such a request waits: how long after an answer the session manager is asked again,
  // and how long it has to answer.
  std::chrono::milliseconds livenessEvery = std::chrono::seconds(5);
  std::chrono::milliseconds livenessReply = std::chrono::seconds(10);
};

class SessionManagerClient {
 public:
  // `watch` and `logind` must outlive the client; failures go to `failures`.
  // DBUS_SESSION_BUS_ADDRESS, when set, names the session bus to use. Without `sessionBus`
  // (a session bus known not to answer), every request goes to logind at once, one at a
  // time all the same, and the session bus is never touched.
  SessionManagerClient(loop::FdWatch& watch, LogindClient& logind,
                       report::Sink failures = report::failure, SessionManagerBounds bounds = {},
                       bool sessionBus = true);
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
