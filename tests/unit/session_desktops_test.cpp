// Which desktop's session manager is asked, from the names on the session bus and, for the
// name GNOME shares with MATE and Cinnamon, the interface's methods; and what its errors mean.
#include "kamdol/actions/linux/session_desktops.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kamdol::actions {
namespace {

const char* const kGnomeXml =
    "<node><interface name=\"org.gnome.SessionManager\">"
    "<method name=\"Shutdown\"/><method name=\"Reboot\"/><method name=\"Logout\">"
    "<arg type=\"u\" direction=\"in\"/></method></interface></node>";
const char* const kMateXml =
    "<node><interface name=\"org.gnome.SessionManager\">"
    "<method name=\"Shutdown\"/><method name=\"RequestShutdown\"/>"
    "<method name=\"RequestReboot\"/></interface></node>";

struct Row {
  const char* name;
  std::vector<std::string> owned;
  std::vector<std::string> activatable;
  std::optional<std::string> introspection;  // the XML once read
  const char* introspect;                    // whose object must be read first, or null
  const char* chosen;                        // the desktop asked, or null: logind
  const char* after = nullptr;               // a desktop that did not take the request
};

void PrintTo(const Row& row, std::ostream* out) {
  *out << row.name;
}

class ChooseSessionDesktopTest : public ::testing::TestWithParam<Row> {};

const SessionDesktop& desktop(const char* name) {
  for (const SessionDesktop& row : sessionDesktops()) {
    if (std::string(row.name) == name) {
      return row;
    }
  }
  throw std::logic_error(std::string("no desktop ") + name);
}

TEST_P(ChooseSessionDesktopTest, PicksByTheNamesOnTheBus) {
  const Row& row = GetParam();
  const DesktopChoice choice =
      chooseSessionDesktop({.owned = row.owned, .activatable = row.activatable}, row.introspection,
                           row.after != nullptr ? &desktop(row.after) : nullptr);
  EXPECT_STREQ(choice.introspect != nullptr ? choice.introspect->service : nullptr, row.introspect);
  EXPECT_STREQ(choice.desktop != nullptr ? choice.desktop->name : nullptr, row.chosen);
  EXPECT_FALSE(choice.desktop != nullptr && choice.introspect != nullptr);
}

const std::string kBus = "org.freedesktop.DBus";
const std::string kGnome = "org.gnome.SessionManager";

INSTANTIATE_TEST_SUITE_P(
    Table, ChooseSessionDesktopTest,
    ::testing::Values(
        Row{"NothingButTheBus", {kBus, ":1.4"}, {kBus}, std::nullopt, nullptr, nullptr},
        Row{"GnomesNameIsLookedAtFirst",
            {kBus, kGnome},
            {},
            std::nullopt,
            "org.gnome.SessionManager",
            nullptr},
        Row{"GnomeWithoutRequestShutdown", {kBus, kGnome}, {}, kGnomeXml, nullptr, "GNOME"},
        Row{"MateWithRequestShutdown", {kBus, kGnome}, {}, kMateXml, nullptr, "MATE"},
        Row{"UnreadIntrospectionCountsAsGnome", {kGnome}, {}, std::string(), nullptr, "GNOME"},
        // Only activatable, a name that any session has when its service file is installed.
        Row{"GnomeActivatableOnlyIsNone", {kBus}, {kGnome}, std::nullopt, nullptr, nullptr},
        Row{"Xfce", {kBus, "org.xfce.SessionManager"}, {}, std::nullopt, nullptr, "Xfce"},
        Row{"Lxqt", {"org.lxqt.session"}, {}, std::nullopt, nullptr, "LXQt"},
        Row{"KdeRunning", {"org.kde.Shutdown"}, {}, std::nullopt, nullptr, "KDE Plasma"},
        Row{"KdeActivatableUnderKsmserver",
            {"org.kde.ksmserver"},
            {"org.kde.Shutdown"},
            std::nullopt,
            nullptr,
            "KDE Plasma"},
        // Plasma installed on a machine whose session is another desktop's.
        Row{"KdeActivatableWithoutKsmserverIsNone",
            {kBus},
            {"org.kde.Shutdown"},
            std::nullopt,
            nullptr,
            nullptr},
        Row{"XfceBeforeAnActivatableKde",
            {"org.xfce.SessionManager"},
            {"org.kde.Shutdown"},
            std::nullopt,
            nullptr,
            "Xfce"},
        Row{"GnomeBeforeXfce",
            {"org.xfce.SessionManager", kGnome},
            {},
            kGnomeXml,
            nullptr,
            "GNOME"},
        // The next desktop on the bus once the first has not taken the request.
        Row{"XfceAfterGnome",
            {"org.xfce.SessionManager", kGnome},
            {},
            kGnomeXml,
            nullptr,
            "Xfce",
            "GNOME"},
        Row{"NotMateAfterGnome", {kGnome}, {}, kGnomeXml, nullptr, nullptr, "GNOME"},
        Row{"NothingAfterTheLast",
            {"org.xfce.SessionManager", "org.lxqt.session"},
            {},
            std::nullopt,
            nullptr,
            nullptr,
            "LXQt"},
        Row{"LxqtAfterXfce",
            {"org.xfce.SessionManager", "org.lxqt.session"},
            {},
            std::nullopt,
            nullptr,
            "LXQt",
            "Xfce"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// The introspection read as XML, not as one way of writing it: a peer that writes its own
// (or hides a method in a comment, or on another interface) is taken for what it declares.
TEST(SessionDesktopsTest, IntrospectionIsReadAsXml) {
  const std::string iface = "<interface name=\"org.gnome.SessionManager\">";
  const struct {
    const char* name;
    std::string xml;
    bool has;
  } rows[] = {
      {"DoubleQuotes", kMateXml, true},
      {"SingleQuotes",
       "<node><interface name='org.gnome.SessionManager'><method name='RequestShutdown'/>"
       "</interface></node>",
       true},
      {"SpacesAroundTheEquals",
       "<node>\n <interface\n  name = 'org.gnome.SessionManager' >\n"
       "  <method\tname = \"RequestShutdown\" >\n  </method>\n </interface>\n</node>",
       true},
      {"OtherAttributesFirst",
       "<node><interface x=\"'\" name=\"org.gnome.SessionManager\"><method a='\"' "
       "name='RequestShutdown'/></interface></node>",
       true},
      {"CharacterReference",
       "<node>" + iface + "<method name=\"Request&#83;hutdown\"/></interface></node>", true},
      {"DeclarationsAndDoctype",
       "<?xml version=\"1.0\"?><!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object "
       "Introspection 1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/"
       "introspect.dtd\"><node>" +
           iface + "<method name=\"RequestShutdown\"/></interface></node>",
       true},
      {"GnomeLacksIt", kGnomeXml, false},
      {"InAComment",
       "<node>" + iface + "<!-- <method name=\"RequestShutdown\"/> --></interface></node>", false},
      {"InCdata",
       "<node>" + iface + "<![CDATA[<method name=\"RequestShutdown\"/>]]></interface></node>",
       false},
      {"InsideAnAttributeValue",
       "<node>" + iface +
           "<annotation value='<method name=\"RequestShutdown\"/>'/>"
           "</interface></node>",
       false},
      {"OnAnotherInterface",
       "<node><interface name='org.example.Other'><method name='RequestShutdown'/></interface>"
       "<interface name='org.gnome.SessionManager'><method name='Shutdown'/></interface></node>",
       false},
      {"OnAChildNode",
       "<node><node name='child'><interface name='org.gnome.SessionManager'>"
       "<method name='RequestShutdown'/></interface></node></node>",
       false},
      {"ASignalOfThatName",
       "<node>" + iface + "<signal name=\"RequestShutdown\"/></interface></node>", false},
      {"ALongerName", "<node>" + iface + "<method name=\"RequestShutdownNow\"/></interface></node>",
       false},
      {"UnclosedTag", "<node>" + iface + "<method name=\"RequestShutdown\"", false},
      {"NotXml", "RequestShutdown", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(introspectionHasMethod(row.xml, "org.gnome.SessionManager", "RequestShutdown"),
              row.has)
        << row.name << ": " << row.xml;
  }
}

TEST(SessionDesktopsTest, RefusalsAreTheDesktopsOwnErrorsAndGnomesCancellation) {
  const struct {
    const char* desktop;
    const char* error;
    SessionError meaning;
  } rows[] = {
      {"GNOME", "org.gtk.GDBus.UnmappedGError.Quark._g_2dio_2derror_2dquark.Code19",
       SessionError::kRefused},
      {"GNOME", "org.gnome.SessionManager.LockedDown", SessionError::kRefused},
      {"GNOME", "org.gnome.SessionManager.NotInRunning", SessionError::kRefused},
      {"GNOME", "org.freedesktop.DBus.Error.UnknownMethod", SessionError::kNotTaken},
      {"GNOME", "org.freedesktop.DBus.Error.NoReply", SessionError::kNotTaken},
      // Another GIO error than the cancellation is no answer of the session's.
      {"GNOME", "org.gtk.GDBus.UnmappedGError.Quark._g_2dio_2derror_2dquark.Code1",
       SessionError::kNotTaken},
      {"MATE", "org.gnome.SessionManager.NotInRunning", SessionError::kRefused},
      {"Xfce", "org.xfce.SessionManager.Error.Failed", SessionError::kRefused},
      {"Xfce", "org.freedesktop.DBus.Error.ServiceUnknown", SessionError::kNotTaken},
      {"KDE Plasma", "org.freedesktop.DBus.Error.UnknownObject", SessionError::kNotTaken},
      {"LXQt", "org.freedesktop.DBus.Error.AccessDenied", SessionError::kNotTaken},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(classifySessionError(desktop(row.desktop), row.error), row.meaning)
        << row.desktop << ": " << row.error;
  }
}

}  // namespace
}  // namespace kamdol::actions
