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
  // Errors under this prefix are the desktop's own answer, a refusal (the session is already
  // ending, logout is locked down...); any other error means the call was never taken (no
  // such method, no such name, no reply), and logind is asked instead.
  const char* ownErrors;
  // GNOME's cancelled end of the session: GLib's G_IO_ERROR_CANCELLED, which has no D-Bus
  // name of its own.
  const char* cancelledError;
  // The match rule of the signal that says the end of the session was cancelled after the
  // call was taken; null where the desktop sends none.
  const char* cancelledMatch;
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
// it could not be).
DesktopChoice chooseSessionDesktop(const SessionBusNames& names,
                                   const std::optional<std::string>& introspection);

enum class SessionError { kRefused, kNotTaken };
// What an error reply from `desktop` means.
SessionError classifySessionError(const SessionDesktop& desktop, std::string_view errorName);

}  // namespace kamdol::actions
