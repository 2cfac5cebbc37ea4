// SessionManagerClient against stand-ins of the desktops' session managers (python3-dbusmock
// objects on the harness's otherwise empty session bus) and the mock logind: which call
// reaches whom, what a cancellation or a failure writes, and when logind is asked instead.
// Whether the clients still wait is seen on their watches: a call awaiting its answer gives
// the watch its reply timeout (GNOME's excepted: it has none), a client that only listens
// for a cancellation watches without one, and a client with nothing left lets go of its bus.
#include "kamdol/actions/linux/session_manager_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "armed_watch.h"
#include "kamdol/actions/linux/logind_client.h"
#include "kamdol/toolkit/null/null_backend.h"
#include "kamdol/toolkit/null/null_fd_watch.h"
#include "mock_logind.h"
#include "reported_lines.h"

extern char** environ;

namespace kamdol::testing {
namespace {

using namespace std::chrono_literals;
using actions::LogindClient;
using actions::SessionManagerClient;
using toolkit::null::NullBackend;

// A session manager stood in for by dbusmock: its name, object and interface on the
// harness's session bus, the methods it is given, and a log of the calls it gets.
class StandIn {
 public:
  StandIn(const char* name, const char* object, const char* interface, const TempDir& dir)
      : name_(name),
        object_(object),
        interface_(interface),
        log_(dir / (std::string(name) + ".log")) {
    const std::string address = harnessVariable("KAMDOL_EMPTY_BUS_ADDRESS");
    bus_ = connectTo(address);
    std::vector<std::string> args{"/usr/bin/python3", "-m", "dbusmock",   "--session", name, object,
                                  interface,          "-l", log_.string()};
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    EXPECT_TRUE(waitFor([&] { return owned(); })) << name << " never appeared on the bus";
  }
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn() {
    quit();
    sd_bus_flush_close_unref(bus_);
  }

  // A method `method` taking `in`, running Python `code` (dbusmock's AddMethod).
  void add(const char* method, const char* in = "", const char* code = "") {
    control("AddMethod", "sssss", interface_, method, in, "", code);
  }
  // Emits the interface's signal `member`, without arguments.
  void emit(const char* member) { control("EmitSignal", "sssav", interface_, member, "", 0); }
  // The stand-in's process ends, and its name goes with it.
  void quit() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = 0;
    }
  }
  // How many calls the log shows of exactly `call` ("Shutdown", "Shutdown True").
  int count(std::string_view call) const { return countLoggedCalls(log_, 0, call); }
  // Every call logged, one per line without the time, for a failure's message.
  std::string calls() const {
    std::ifstream log(log_);
    std::stringstream all;
    all << log.rdbuf();
    return all.str();
  }

 private:
  bool owned() {
    int has = 0;
    sd_bus_message* reply = nullptr;
    const int rc =
        sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", name_);
    if (rc >= 0) {
      sd_bus_message_read(reply, "b", &has);
    }
    sd_bus_message_unref(reply);
    return has != 0;
  }
  static bool waitFor(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
  template <class... Args>
  void control(const char* method, const char* signature, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int rc = sd_bus_call_method(bus_, name_, object_, "org.freedesktop.DBus.Mock", method,
                                      &error, nullptr, signature, args...);
    EXPECT_GE(rc, 0) << method << ": " << (error.message ? error.message : "?");
    sd_bus_error_free(&error);
  }

  const char* name_;
  const char* object_;
  const char* interface_;
  std::filesystem::path log_;
  sd_bus* bus_ = nullptr;
  pid_t pid_ = 0;
};

constexpr const char* kGnome = "org.gnome.SessionManager";
constexpr const char* kGnomeObject = "/org/gnome/SessionManager";

class SessionManagerTest : public MockLogindTest {
 protected:
  // Waits until neither client has anything left to wait for: both let go of their buses.
  void settle() {
    ASSERT_TRUE(runUntil(loop, [&] { return !sessionWatch->armed() && !systemWatch->armed(); }))
        << "still watched: " << watched();
  }
  // Waits until the session manager has taken the request and the client only listens for
  // a cancellation: its session bus watched with no call awaiting an answer, logind's let go.
  void settleListening() {
    ASSERT_TRUE(runUntil(
        loop,
        [&] { return sessionWatch->armed() && !sessionWatch->timeout() && !systemWatch->armed(); }))
        << "not only listening: " << watched();
  }
  std::string watched() const {
    std::ostringstream out;
    out << "session bus "
        << (!sessionWatch->armed()    ? "let go"
            : sessionWatch->timeout() ? "awaiting an answer"
                                      : "watched without a timeout")
        << ", system bus " << (systemWatch->armed() ? "awaiting an answer" : "let go");
    return out.str();
  }
  int logindRequests() const { return mock.count("PowerOff True") + mock.count("Reboot True"); }

  TempDir dir;
  std::ostringstream shown;  // the loop's backend has no window to show
  NullBackend loop{{}, shown};
  std::unique_ptr<ArmedWatch> systemWatch =
      std::make_unique<ArmedWatch>(toolkit::null::makeFdWatch(loop));
  std::unique_ptr<ArmedWatch> sessionWatch =
      std::make_unique<ArmedWatch>(toolkit::null::makeFdWatch(loop));
  ReportedLines errors;
  LogindClient logind{*systemWatch, errors};
  std::unique_ptr<SessionManagerClient> client =
      std::make_unique<SessionManagerClient>(*sessionWatch, logind, errors);
};

// ---------------------------------------------------------------------------------------
// Which desktop takes which request

struct Taken {
  const char* name;
  const char* service;
  const char* object;
  const char* interface;
  std::vector<const char*> methods;  // what the stand-in implements, all without arguments
  bool restart;
  const char* call;  // what its log must show, once
  // Whether the desktop may still announce a cancelled end, so that the client listens on.
  bool cancellable;
};

void PrintTo(const Taken& tested, std::ostream* out) {
  *out << tested.name;
}

class SessionManagerTakenTest : public SessionManagerTest,
                                public ::testing::WithParamInterface<Taken> {};

TEST_P(SessionManagerTakenTest, GoesToTheDesktopAloneAndWritesNothing) {
  const Taken& c = GetParam();
  StandIn standIn(c.service, c.object, c.interface, dir);
  for (const char* method : c.methods) {
    standIn.add(method);
  }
  if (c.restart) {
    client->restart();
  } else {
    client->shutdown();
  }
  if (c.cancellable) {
    settleListening();
  } else {
    settle();
  }
  EXPECT_EQ(standIn.count(c.call), 1) << standIn.calls();
  const std::string calls = standIn.calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 1) << "more than one call: " << calls;
  EXPECT_EQ(logindRequests(), 0) << "logind was asked as well";
  EXPECT_EQ(errors.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SessionManagerTakenTest,
    ::testing::Values(
        // GNOME's interface has no RequestShutdown. GNOME answers at the end of the session.
        Taken{"GnomeShutdown",
              kGnome,
              kGnomeObject,
              kGnome,
              {"Shutdown", "Reboot"},
              false,
              "Shutdown",
              false},
        Taken{"GnomeReboot",
              kGnome,
              kGnomeObject,
              kGnome,
              {"Shutdown", "Reboot"},
              true,
              "Reboot",
              false},
        // MATE's and Cinnamon's have both; theirs without a dialog is RequestShutdown.
        Taken{"MateShutdown",
              kGnome,
              kGnomeObject,
              kGnome,
              {"Shutdown", "Reboot", "RequestShutdown", "RequestReboot"},
              false,
              "RequestShutdown",
              true},
        Taken{"MateReboot",
              kGnome,
              kGnomeObject,
              kGnome,
              {"Shutdown", "Reboot", "RequestShutdown", "RequestReboot"},
              true,
              "RequestReboot",
              true},
        Taken{"KdeShutdown",
              "org.kde.Shutdown",
              "/Shutdown",
              "org.kde.Shutdown",
              {"logoutAndShutdown", "logoutAndReboot"},
              false,
              "logoutAndShutdown",
              true},
        Taken{"KdeReboot",
              "org.kde.Shutdown",
              "/Shutdown",
              "org.kde.Shutdown",
              {"logoutAndShutdown", "logoutAndReboot"},
              true,
              "logoutAndReboot",
              true},
        // Nothing announces LXQt's cancelled end.
        Taken{"LxqtPowerOff",
              "org.lxqt.session",
              "/LXQtSession",
              "org.lxqt.session",
              {"powerOff", "reboot"},
              false,
              "powerOff",
              false}),
    [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(SessionManagerTest, XfceIsAskedToLetProgramsSave) {
  StandIn xfce("org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager",
               dir);
  xfce.add("Shutdown", "b");
  xfce.add("Restart", "b");
  client->shutdown();
  client->restart();
  settleListening();
  EXPECT_EQ(xfce.count("Shutdown True"), 1) << xfce.calls();
  EXPECT_EQ(xfce.count("Restart True"), 1) << xfce.calls();
  EXPECT_EQ(logindRequests(), 0);
  EXPECT_EQ(errors.str(), "");
}

TEST_F(SessionManagerTest, WithoutASessionManagerLogindIsAskedAndNothingWritten) {
  client->shutdown();
  client->restart();
  settle();
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_EQ(mock.count("Reboot True"), 1);
  EXPECT_EQ(errors.str(), "");
  EXPECT_FALSE(sessionWatch->stillOpen()) << "the session bus stays open with nothing to wait for";
}

// ---------------------------------------------------------------------------------------
// GNOME answers only when the session ends: no timeout may give up on it first

TEST_F(SessionManagerTest, GnomesAnswerIsAwaitedWithoutATimeout) {
  StandIn gnome(kGnome, kGnomeObject, kGnome, dir);
  const std::string release = dir / "release";
  // Answers once the test lets it, as gnome-session does once the session has ended.
  gnome.add("Shutdown", "",
            ("import os, time\n"
             "for _ in range(600):\n"
             "    if os.path.exists('" +
             release +
             "'):\n"
             "        break\n"
             "    time.sleep(0.05)\n")
                .c_str());
  client->shutdown();
  ASSERT_TRUE(runUntil(loop, [&] { return gnome.count("Shutdown") == 1; }));
  runUntil(
      loop, [] { return false; }, 200ms);
  EXPECT_TRUE(sessionWatch->armed()) << "the client stopped waiting for GNOME's answer";
  EXPECT_EQ(sessionWatch->timeout(), std::nullopt)
      << "the call would be given up on after " << sessionWatch->timeout().value_or(0us).count()
      << " us";
  std::ofstream(release).put('\n');
  settle();
  EXPECT_EQ(logindRequests(), 0);
  EXPECT_EQ(errors.str(), "");
}

// ---------------------------------------------------------------------------------------
// Cancelled and refused: one line, logind never asked

struct Refusal {
  const char* name;
  const char* service;
  const char* object;
  const char* interface;
  const char* method;
  const char* in;    // its arguments' signature
  const char* code;  // run by the stand-in's method
  // After the call was taken: what the test does to cancel it (null: nothing).
  std::function<void(StandIn&)> cancel;
  bool restart;
  const char* line;
};

void PrintTo(const Refusal& tested, std::ostream* out) {
  *out << tested.name;
}

class SessionManagerRefusalTest : public SessionManagerTest,
                                  public ::testing::WithParamInterface<Refusal> {};

TEST_P(SessionManagerRefusalTest, WritesOneRefusedLineAndLeavesLogindAlone) {
  const Refusal& c = GetParam();
  StandIn standIn(c.service, c.object, c.interface, dir);
  // MATE's telltale, so that its name is told from GNOME's.
  if (std::string_view(c.method).starts_with("Request")) {
    standIn.add("RequestShutdown");
    standIn.add("RequestReboot");
  } else {
    standIn.add(c.method, c.in, c.code);
  }
  if (c.restart) {
    client->restart();
  } else {
    client->shutdown();
  }
  if (c.cancel) {
    settleListening();  // else a cancellation would not be heard
    EXPECT_EQ(errors.str(), "") << "refused before it was cancelled";
    c.cancel(standIn);
  }
  settle();
  EXPECT_EQ(errors.str(), c.line);
  EXPECT_EQ(logindRequests(), 0) << "logind was asked after a refusal";
  EXPECT_FALSE(sessionWatch->stillOpen()) << "the session bus stays open with nothing to wait for";
}

const Refusal kRefusals[] = {
    {"GnomeCancelled", kGnome, kGnomeObject, kGnome, "Shutdown", "",
     "raise dbus.exceptions.DBusException('Operation was cancelled', "
     "name='org.gtk.GDBus.UnmappedGError.Quark._g_2dio_2derror_2dquark.Code19')",
     nullptr, false, "kamdol: shutdown refused: GNOME: Operation was cancelled\n"},
    {"GnomeLockedDown", kGnome, kGnomeObject, kGnome, "Reboot", "",
     "raise dbus.exceptions.DBusException('Logout has been locked down', "
     "name='org.gnome.SessionManager.LockedDown')",
     nullptr, true, "kamdol: restart refused: GNOME: Logout has been locked down\n"},
    {"MateSessionRunningAgain", kGnome, kGnomeObject, kGnome, "RequestShutdown", "", "",
     [](StandIn& mate) { mate.emit("SessionRunning"); }, false,
     "kamdol: shutdown refused: MATE cancelled the end of the session\n"},
    {"XfceBusy", "org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager",
     "Restart", "b",
     "raise dbus.exceptions.DBusException('Session manager must be in idle state when "
     "requesting a restart', name='org.xfce.SessionManager.Error.Failed')",
     nullptr, true,
     "kamdol: restart refused: Xfce: Session manager must be in idle state when requesting a "
     "restart\n"},
    {"XfceShutdownCancelled", "org.xfce.SessionManager", "/org/xfce/SessionManager",
     "org.xfce.Session.Manager", "Shutdown", "b", "",
     [](StandIn& xfce) { xfce.emit("ShutdownCancelled"); }, false,
     "kamdol: shutdown refused: Xfce cancelled the end of the session\n"},
    // plasma-shutdown quits when ksmserver reports the logout cancelled.
    {"KdeLogoutCancelled", "org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", "logoutAndReboot",
     "", "", [](StandIn& kde) { kde.quit(); }, true,
     "kamdol: restart refused: KDE Plasma cancelled the end of the session\n"},
};

INSTANTIATE_TEST_SUITE_P(Desktops, SessionManagerRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const auto& tested) { return std::string(tested.param.name); });

TEST_F(SessionManagerTest, XfceSignalOnlyCancelsTheRequestItTook) {
  StandIn xfce("org.xfce.SessionManager", "/org/xfce/SessionManager", "org.xfce.Session.Manager",
               dir);
  xfce.add("Shutdown", "b");
  client->shutdown();
  settleListening();
  xfce.emit("ShutdownCancelled");
  settle();
  xfce.emit("ShutdownCancelled");
  runUntil(
      loop, [] { return false; }, 300ms);
  EXPECT_EQ(errors.str(), "kamdol: shutdown refused: Xfce cancelled the end of the session\n");
}

// ---------------------------------------------------------------------------------------
// A session manager that does not take the call: logind instead, said in one line

TEST_F(SessionManagerTest, ACallTheDesktopDoesNotTakeGoesToLogindInstead) {
  StandIn gnome(kGnome, kGnomeObject, kGnome, dir);
  gnome.add("Reboot");  // but no Shutdown: the bus answers UnknownMethod
  client->shutdown();
  settle();
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  const std::string line = errors.str();
  EXPECT_TRUE(line.starts_with("kamdol: shutdown: GNOME did not take it (")) << line;
  EXPECT_TRUE(line.ends_with("); asking logind instead\n")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

TEST_F(SessionManagerTest, ASessionManagerThatExitsUnansweredLeavesItToLogind) {
  StandIn kde("org.kde.Shutdown", "/Shutdown", "org.kde.Shutdown", dir);
  kde.add("logoutAndShutdown", "", "os._exit(0)");
  client->shutdown();
  settle();
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_TRUE(errors.str().starts_with("kamdol: shutdown: KDE Plasma did not take it ("))
      << errors.str();
}

}  // namespace
}  // namespace kamdol::testing
