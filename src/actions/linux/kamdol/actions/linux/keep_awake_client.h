// KeepAwake on Linux, without blocking the event loop: every call to a bus goes out at
// once and its answer is read later through an FdWatch.
//
// Where a desktop portal answers on the session bus, its org.freedesktop.portal.Inhibit
// is asked to hold off suspend and idle (the desktop's own idle suspend listens to it),
// and the returned request's Close lets go. Otherwise logind on the system bus is asked
// for an "idle" inhibitor lock in "block" mode, held as the descriptor it returns and let
// go by closing that descriptor; an idle lock keeps the system's idle action off but
// leaves a suspend by hand to the user. Neither one reachable: no lock, one line reported
// ("cannot keep the system awake: ..."), and the countdown runs on.
//
// A portal that failed once is not asked again in this run; logind is asked afresh on each
// hold, so a bus that comes back later is used.
//
// A bus connection lasts while an answer is awaited, and the session bus's also while the
// portal holds (the portal lets go of a client whose connection ends); logind's lock needs
// none, only its descriptor.
#pragma once

#include <memory>

#include "kamdol/actions/keep_awake.h"
#include "kamdol/loop/fd_watch.h"
#include "kamdol/report/report.h"

namespace kamdol::actions {

class KeepAwakeClient final : public KeepAwake {
 public:
  // `watch` must outlive the client; failures go to `failures`. DBUS_SESSION_BUS_ADDRESS
  // and DBUS_SYSTEM_BUS_ADDRESS, when set, name the buses to use. Without `portal` (the
  // session bus does not answer) only logind is asked.
  explicit KeepAwakeClient(loop::FdWatch& watch, report::Sink failures = report::failure,
                           bool portal = true);
  KeepAwakeClient(const KeepAwakeClient&) = delete;
  KeepAwakeClient& operator=(const KeepAwakeClient&) = delete;
  // Lets go of whatever is held, without waiting for any answer.
  ~KeepAwakeClient() override;

  void hold() override;
  void release() override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kamdol::actions
