// The desktops whose session manager takes a shutdown or restart on the session bus, and how
// to tell which one runs here: by the names owned on the bus (a variable such as
// XDG_CURRENT_DESKTOP says what a session was started as, not who answers on its bus).
//
// A desktop's session manager asks every program of the session whether it may end, lets any
// of them refuse, and calls logind itself once the session is over, as the desktop's own
// Power Off does. Where none of these answers, logind is asked directly.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kamdol::actions {

struct SessionDesktop {
  const char* name;  // how a failure line names it
  const char* service;
  const char* object;
  const char* interface;
  const char* shutdown;
  const char* restart;
  // Xfce's methods take allow_save, true here so that programs may save their work.
  bool allowSave;

  // Recognised by `service` having an owner, or, when `activatableWith` is set, also by
  // `service` being activatable while `activatableWith` has an owner: KDE starts its
  // org.kde.Shutdown on demand, and has it installed on machines that run other desktops.
  const char* activatableWith;
  // GNOME and MATE (and Cinnamon) own the same name at the same object; only MATE's and
  // Cinnamon's interface has RequestShutdown. A row with `introspectFor` set is chosen only
  // when its object's introspection has (`introspectHas`) or lacks that method.
  const char* introspectFor;
  bool introspectHas;

  // GNOME answers only once the session has ended (or with an error when it was cancelled),
  // which may be after its own dialog and any other program's: no reply timeout. The others
  // answer as soon as they have started to end the session.
  bool repliesAtEnd;
  // Where the answer may take as long as the user takes: a method of the same object and
  // interface, without arguments, that the session manager's main loop answers at once
  // whatever the session is doing. Asked every few seconds while the call waits, it tells a
  // session manager busy with its user from one that has stopped working. Not the bus's
  // Peer.Ping: GDBus answers that from its own thread, even when the main loop is stuck.
  const char* liveness;
  // Errors under this prefix are the desktop's own answer, a refusal (the session is already
  // ending, logout is locked down...); any other error means the call was never taken (no
  // such method, no such name, no reply), and logind is asked instead.
  const char* ownErrors;
  // GNOME's cancelled end of the session: GLib's G_IO_ERROR_CANCELLED, which has no D-Bus
  // name of its own.
  const char* cancelledError;
  // The match rule of the signal that says the end of the session was cancelled after the
  // call was taken, without its sender; null where the desktop sends none.
  const char* cancelledMatch;
  // Who may send it: the bus itself (a name that lost its owner), or else only the unique
  // name that owned `service` when the call was made: any program on the bus can broadcast
  // a signal of that shape.
  bool cancelledByBus;
};

// In order of preference, should more than one answer.
std::span<const SessionDesktop> sessionDesktops();

struct SessionBusNames {
  std::vector<std::string> owned;        // org.freedesktop.DBus.ListNames
  std::vector<std::string> activatable;  // org.freedesktop.DBus.ListActivatableNames
};

struct DesktopChoice {
  // The desktop to ask; null with `introspect` null too: none, logind it is.
  const SessionDesktop* desktop = nullptr;
  // Set: this row's object must be introspected first, and the choice made again with the XML.
  const SessionDesktop* introspect = nullptr;
};

// `introspection`: the XML of the object that a previous choice named, once read (empty when
// it could not be). `after`: a desktop already asked that did not take the request; only the
// rows after it are considered, so that the next desktop on the bus is tried.
DesktopChoice chooseSessionDesktop(const SessionBusNames& names,
                                   const std::optional<std::string>& introspection,
                                   const SessionDesktop* after = nullptr);

// Whether the introspection XML `xml` declares `method` in `interface` of the object itself
// (not of a child node), read as XML: either quote, any spacing, comments, character
// references.
bool introspectionHasMethod(std::string_view xml, std::string_view interface,
                            std::string_view method);

enum class SessionError { kRefused, kNotTaken };
// What an error reply from `desktop` means.
SessionError classifySessionError(const SessionDesktop& desktop, std::string_view errorName);

}  // namespace kamdol::actions
