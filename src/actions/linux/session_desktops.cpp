// The table of session managers. What each call returns, and when, is read from the
// desktops' own sources:
// - gnome-session (gsm-manager.c): Shutdown() and Reboot() answer when the session enters its
//   end phase, after gnome-shell's end-session dialog (which confirms itself after 60 s) and
//   every program's answer; a cancelled end answers G_IO_ERROR_CANCELLED. Its own errors
//   (NotInRunning, LockedDown) are named org.gnome.SessionManager.*. IsSessionRunning() is
//   answered at once by the exported object's handler on the main loop, in every phase,
//   dialog or not: a loop that no longer answers it has stopped working.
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
// Only GNOME's call waits for a person; every other call here, and each step before it, has
// the bus's usual reply timeout, which bounds a session manager that has stopped working.
#include "kamdol/actions/linux/session_desktops.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <system_error>
#include <utility>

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
        .liveness = "IsSessionRunning",
        .ownErrors = "org.gnome.SessionManager.",
        .cancelledError = "org.gtk.GDBus.UnmappedGError.Quark._g_2dio_2derror_2dquark.Code19",
        .cancelledMatch = nullptr,
        .cancelledByBus = false},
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
                   .liveness = nullptr,
                   .ownErrors = "org.gnome.SessionManager.",
                   .cancelledError = nullptr,
                   .cancelledMatch = "type='signal',path='/org/gnome/SessionManager',"
                                     "interface='org.gnome.SessionManager',member='SessionRunning'",
                   .cancelledByBus = false},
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
                   .liveness = nullptr,
                   .ownErrors = nullptr,
                   .cancelledError = nullptr,
                   .cancelledMatch = "type='signal',path='/org/freedesktop/DBus',"
                                     "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                                     "arg0='org.kde.Shutdown',arg2=''",
                   .cancelledByBus = true},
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
                   .liveness = nullptr,
                   .ownErrors = "org.xfce.SessionManager.",
                   .cancelledError = nullptr,
                   .cancelledMatch =
                       "type='signal',path='/org/xfce/SessionManager',"
                       "interface='org.xfce.Session.Manager',member='ShutdownCancelled'",
                   .cancelledByBus = false},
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
                   .liveness = nullptr,
                   .ownErrors = nullptr,
                   .cancelledError = nullptr,
                   .cancelledMatch = nullptr,
                   .cancelledByBus = false},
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

// Just enough of XML to read an introspection: its tags in order, with comments, processing
// instructions, declarations and CDATA sections passed over.
class XmlTags {
 public:
  struct Tag {
    std::string_view name;
    std::string_view attributes;
    bool end = false;          // </name>
    bool selfClosing = false;  // <name .../>
  };

  explicit XmlTags(std::string_view xml) : xml_(xml) {}

  // The next tag, or none at the end of the text or at a tag left unclosed.
  std::optional<Tag> next() {
    for (;;) {
      const std::size_t open = xml_.find('<', pos_);
      if (open == std::string_view::npos) {
        return std::nullopt;
      }
      const std::string_view rest = xml_.substr(open);
      if (rest.starts_with("<!--")) {
        if (!skipPast(open + 4, "-->")) {
          return std::nullopt;
        }
        continue;
      }
      if (rest.starts_with("<![CDATA[")) {
        if (!skipPast(open + 9, "]]>")) {
          return std::nullopt;
        }
        continue;
      }
      const std::size_t close = tagEnd(open + 1);
      if (close == std::string_view::npos) {
        return std::nullopt;
      }
      pos_ = close + 1;
      std::string_view body = xml_.substr(open + 1, close - open - 1);
      if (body.starts_with('?') || body.starts_with('!')) {
        continue;  // <?xml ...?>, <!DOCTYPE ...>
      }
      Tag tag;
      if (body.starts_with('/')) {
        tag.end = true;
        body.remove_prefix(1);
      }
      if (body.ends_with('/')) {
        tag.selfClosing = true;
        body.remove_suffix(1);
      }
      const std::size_t nameEnd = body.find_first_of(kSpace);
      tag.name = body.substr(0, nameEnd);
      tag.attributes =
          nameEnd == std::string_view::npos ? std::string_view() : body.substr(nameEnd);
      return tag;
    }
  }

  // The value of attribute `name` in a tag's `attributes`, its references resolved; none
  // when the tag lacks it or is malformed before it.
  static std::optional<std::string> attribute(std::string_view attributes, std::string_view name) {
    std::size_t at = 0;
    for (;;) {
      at = attributes.find_first_not_of(kSpace, at);
      if (at == std::string_view::npos) {
        return std::nullopt;
      }
      const std::size_t nameEnd = attributes.find_first_of(" \t\r\n=", at);
      if (nameEnd == std::string_view::npos) {
        return std::nullopt;
      }
      const std::string_view key = attributes.substr(at, nameEnd - at);
      std::size_t equals = attributes.find_first_not_of(kSpace, nameEnd);
      if (equals == std::string_view::npos || attributes[equals] != '=') {
        return std::nullopt;
      }
      const std::size_t quote = attributes.find_first_not_of(kSpace, equals + 1);
      if (quote == std::string_view::npos ||
          (attributes[quote] != '"' && attributes[quote] != '\'')) {
        return std::nullopt;
      }
      const std::size_t valueEnd = attributes.find(attributes[quote], quote + 1);
      if (valueEnd == std::string_view::npos) {
        return std::nullopt;
      }
      if (key == name) {
        return resolve(attributes.substr(quote + 1, valueEnd - quote - 1));
      }
      at = valueEnd + 1;
    }
  }

 private:
  static constexpr const char* kSpace = " \t\r\n";

  bool skipPast(std::size_t from, std::string_view end) {
    const std::size_t found = xml_.find(end, from);
    if (found == std::string_view::npos) {
      return false;
    }
    pos_ = found + end.size();
    return true;
  }

  // The '>' that closes the tag whose body starts at `from`: one inside a quoted value does not.
  std::size_t tagEnd(std::size_t from) const {
    char quote = 0;
    for (std::size_t i = from; i < xml_.size(); ++i) {
      const char c = xml_[i];
      if (quote != 0) {
        if (c == quote) {
          quote = 0;
        }
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        return i;
      }
    }
    return std::string_view::npos;
  }

  // The five predefined entities and character references; anything else is kept as written.
  static std::string resolve(std::string_view value) {
    std::string out;
    std::size_t at = 0;
    while (at < value.size()) {
      const std::size_t amp = value.find('&', at);
      out.append(value.substr(at, amp - at));
      if (amp == std::string_view::npos) {
        break;
      }
      const std::size_t semi = value.find(';', amp);
      const std::string_view ref = semi == std::string_view::npos
                                       ? std::string_view()
                                       : value.substr(amp + 1, semi - amp - 1);
      if (!appendReference(out, ref)) {
        out += '&';
        at = amp + 1;
        continue;
      }
      at = semi + 1;
    }
    return out;
  }

  static bool appendReference(std::string& out, std::string_view ref) {
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kNamed) {
      if (ref == entity) {
        out += c;
        return true;
      }
    }
    if (!ref.starts_with('#') || ref.size() < 2) {
      return false;
    }
    const bool hex = ref[1] == 'x';
    const std::string_view digits = ref.substr(hex ? 2 : 1);
    unsigned long code = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        code > 0x10ffff) {
      return false;
    }
    // UTF-8, as the document is.
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
    return true;
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
};

}  // namespace

std::span<const SessionDesktop> sessionDesktops() {
  return kDesktops;
}

DesktopChoice chooseSessionDesktop(const SessionBusNames& names,
                                   const std::optional<std::string>& introspection,
                                   const SessionDesktop* after) {
  bool skipping = after != nullptr;
  for (const SessionDesktop& desktop : kDesktops) {
    if (skipping) {
      skipping = &desktop != after;
      continue;
    }
    if (!present(desktop, names)) {
      continue;
    }
    if (desktop.introspectFor == nullptr) {
      return {.desktop = &desktop};
    }
    if (!introspection) {
      return {.introspect = &desktop};
    }
    if (introspectionHasMethod(*introspection, desktop.interface, desktop.introspectFor) ==
        desktop.introspectHas) {
      return {.desktop = &desktop};
    }
  }
  return {};
}

bool introspectionHasMethod(std::string_view xml, std::string_view interface,
                            std::string_view method) {
  XmlTags tags(xml);
  // The root <node> is at depth 0, its interfaces at 1, their methods at 2.
  int depth = 0;
  bool inInterface = false;
  while (const std::optional<XmlTags::Tag> tag = tags.next()) {
    if (tag->end) {
      --depth;
      if (depth == 1) {
        inInterface = false;
      }
      continue;
    }
    if (depth == 1 && tag->name == "interface") {
      inInterface = !tag->selfClosing && XmlTags::attribute(tag->attributes, "name") == interface;
    } else if (depth == 2 && inInterface && tag->name == "method" &&
               XmlTags::attribute(tag->attributes, "name") == method) {
      return true;
    }
    if (!tag->selfClosing) {
      ++depth;
    }
  }
  return false;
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
