// The table of session managers. What each call returns, and when, is read from the
// desktops' own sources:
// - gnome-session (gsm-manager.c): Shutdown() and Reboot() answer when the session enters its
//   end phase, after gnome-shell's end-session dialog (which confirms itself after 60 s) and
//   every program's answer; a cancelled end answers G_IO_ERROR_CANCELLED. Its own errors
//   (NotInRunning, LockedDown) are named org.gnome.SessionManager.*.
// - mate-session (org.gnome.SessionManager.xml): RequestShutdown() and RequestReboot() end
//   the session "with no dialog" and answer at once; a cancelled end takes the session back
//   to its running phase, which it announces with SessionRunning. Cinnamon's session keeps
//   that interface.
// - plasma-shutdown (Plasma 5.19 and later): logoutAndShutdown() and logoutAndReboot() answer
//   at once; when ksmserver reports the logout cancelled, the process quits, and its name
//   org.kde.Shutdown loses its owner.
// - xfce4-session (xfsm-manager.c): Shutdown(allow_save) and Restart(allow_save) answer at
//   once, or org.xfce.SessionManager.Error.Failed when a shutdown or checkpoint already runs;
//   a program that cancels is announced with ShutdownCancelled.
// - lxqt-session: powerOff() and reboot() answer at once; nothing announces a cancellation.
#include "kamdol/actions/linux/session_desktops.h"

#include <algorithm>
#include <array>

namespace kamdol::actions {
namespace {

constexpr const char* kGnomeService = "org.gnome.SessionManager";
constexpr const char* kGnomeObject = "/org/gnome/SessionManager";

constexpr std::array kDesktops{
    SessionDesktop{
        .name = "GNOME",
        .service = kGnomeService,
        .object = kGnomeObject,
        .interface = kGnomeService,
        .shutdown = "Shutdown",
        .restart = "Reboot",
        .allowSave = false,
        .activatableWith = nullptr,
        .introspectFor = "RequestShutdown",
        .introspectHas = false,
        .repliesAtEnd = true,
        .ownErrors = "org.gnome.SessionManager.",
        .cancelledError = "org.gtk.GDBus.UnmappedGError.Quark._g_2dio_2derror_2dquark.Code19",
        .cancelledMatch = nullptr},
    SessionDesktop{.name = "MATE",
                   .service = kGnomeService,
                   .object = kGnomeObject,
                   .interface = kGnomeService,
                   .shutdown = "RequestShutdown",
                   .restart = "RequestReboot",
                   .allowSave = false,
                   .activatableWith = nullptr,
                   .introspectFor = "RequestShutdown",
                   .introspectHas = true,
                   .repliesAtEnd = false,
                   .ownErrors = "org.gnome.SessionManager.",
                   .cancelledError = nullptr,
                   .cancelledMatch =
                       "type='signal',path='/org/gnome/SessionManager',"
                       "interface='org.gnome.SessionManager',member='SessionRunning'"},
    SessionDesktop{.name = "KDE Plasma",
                   .service = "org.kde.Shutdown",
                   .object = "/Shutdown",
                   .interface = "org.kde.Shutdown",
                   .shutdown = "logoutAndShutdown",
                   .restart = "logoutAndReboot",
                   .allowSave = false,
                   .activatableWith = "org.kde.ksmserver",
                   .introspectFor = nullptr,
                   .introspectHas = false,
                   .repliesAtEnd = false,
                   .ownErrors = nullptr,
                   .cancelledError = nullptr,
                   .cancelledMatch =
                       "type='signal',sender='org.freedesktop.DBus',"
                       "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                       "member='NameOwnerChanged',arg0='org.kde.Shutdown',arg2=''"},
    SessionDesktop{.name = "Xfce",
                   .service = "org.xfce.SessionManager",
                   .object = "/org/xfce/SessionManager",
                   .interface = "org.xfce.Session.Manager",
                   .shutdown = "Shutdown",
                   .restart = "Restart",
                   .allowSave = true,
                   .activatableWith = nullptr,
                   .introspectFor = nullptr,
                   .introspectHas = false,
                   .repliesAtEnd = false,
                   .ownErrors = "org.xfce.SessionManager.",
                   .cancelledError = nullptr,
                   .cancelledMatch =
                       "type='signal',path='/org/xfce/SessionManager',"
                       "interface='org.xfce.Session.Manager',member='ShutdownCancelled'"},
    SessionDesktop{.name = "LXQt",
                   .service = "org.lxqt.session",
                   .object = "/LXQtSession",
                   .interface = "org.lxqt.session",
                   .shutdown = "powerOff",
                   .restart = "reboot",
                   .allowSave = false,
                   .activatableWith = nullptr,
                   .introspectFor = nullptr,
                   .introspectHas = false,
                   .repliesAtEnd = false,
                   .ownErrors = nullptr,
                   .cancelledError = nullptr,
                   .cancelledMatch = nullptr},
};

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool present(const SessionDesktop& desktop, const SessionBusNames& names) {
  if (contains(names.owned, desktop.service)) {
    return true;
  }
  return desktop.activatableWith != nullptr && contains(names.activatable, desktop.service) &&
         contains(names.owned, desktop.activatableWith);
}

bool hasMethod(const std::string& xml, const char* method) {
  return xml.find("<method name=\"" + std::string(method) + "\"") != std::string::npos;
}

}  // namespace

std::span<const SessionDesktop> sessionDesktops() {
  return kDesktops;
}

DesktopChoice chooseSessionDesktop(const SessionBusNames& names,
                                   const std::optional<std::string>& introspection) {
  for (const SessionDesktop& desktop : kDesktops) {
    if (!present(desktop, names)) {
      continue;
    }
    if (desktop.introspectFor == nullptr) {
      return {.desktop = &desktop};
    }
    if (!introspection) {
      return {.introspect = &desktop};
    }
    if (hasMethod(*introspection, desktop.introspectFor) == desktop.introspectHas) {
      return {.desktop = &desktop};
    }
  }
  return {};
}

SessionError classifySessionError(const SessionDesktop& desktop, std::string_view errorName) {
  if (desktop.cancelledError != nullptr && errorName == desktop.cancelledError) {
    return SessionError::kRefused;
  }
  if (desktop.ownErrors != nullptr && errorName.starts_with(desktop.ownErrors)) {
    return SessionError::kRefused;
  }
  return SessionError::kNotTaken;
}

}  // namespace kamdol::actions
