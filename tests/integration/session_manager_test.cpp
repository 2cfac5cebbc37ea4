// SessionManagerClient against stand-ins of the desktops' session managers (python3-dbusmock
// objects on the harness's otherwise empty session bus) and the mock logind: which call
// reaches whom, what a cancellation or a failure writes, and when logind is asked instead.
// Whether the clients still wait is seen on their watches: a call awaiting its answer gives
// the watch a timeout (its reply's, or for GNOME's the next question whether it still works),
// a client that only listens for a cancellation watches without one, and a client with
// nothing left lets go of its bus. The cases of stopped session managers pass the client
// short bounds, so that they run in seconds.
#include "kamdol/actions/linux/session_manager_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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
  // `script`: a Python program of the test's own instead of dbusmock, run with the log's path
  // and `name` as its arguments; it logs as dbusmock does, and has no control interface.
  StandIn(const char* name, const char* object, const char* interface, const TempDir& dir,
          const char* script = nullptr)
      : name_(name),
        object_(object),
        interface_(interface),
        log_(dir / (std::string(name) + ".log")) {
    const std::string address = harnessVariable("KAMDOL_EMPTY_BUS_ADDRESS");
    bus_ = connectTo(address);
    std::vector<std::string> args{"/usr/bin/python3", "-m", "dbusmock",   "--session", name, object,
                                  interface,          "-l", log_.string()};
    if (script != nullptr) {
      args = {"/usr/bin/python3", "-c", script, log_.string(), name};
    }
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
    addOn(interface_, method, in, "", code);
  }
  // The same on another interface of the object, answering `out`.
  void addOn(const char* interface, const char* method, const char* in, const char* out,
             const char* code) {
    control(object_, "AddMethod", "sssss", interface, method, in, out, code);
  }
  // Emits the interface's signal `member`, without arguments.
  void emit(const char* member) {
    control(object_, "EmitSignal", "sssav", interface_, member, "", 0);
  }
  // The same process also owns `name`, with an object `object` whose `interface` has
  // `method` taking `in` (logged in the same log).
  void alsoBe(const char* name, const char* object, const char* interface, const char* method,
              const char* in) {
    addOn("org.kamdol.Test", "Own", "s", "", "self.connection.request_name(args[0])");
    control(object_, "Own", "s", name);
    control(object_, "AddObject", "ssa{sv}a(ssss)", object, interface, 0, 1, method, in, "", "");
  }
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
  const std::filesystem::path& log() const { return log_; }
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
  void control(const char* object, const char* method, const char* signature, Args... args) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const char* interface =
        std::string_view(method) == "Own" ? "org.kamdol.Test" : "org.freedesktop.DBus.Mock";
    const int rc = sd_bus_call_method(bus_, name_, object, interface, method, &error, nullptr,
                                      signature, args...);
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
constexpr const char* kXfce = "org.xfce.SessionManager";
constexpr const char* kXfceObject = "/org/xfce/SessionManager";
constexpr const char* kXfceInterface = "org.xfce.Session.Manager";

// Python that never returns: the stand-in's whole loop stops in the method, as a session
// manager's does when it hangs.
constexpr const char* kHang = "import time\ntime.sleep(3600)";

// Session managers whose loop keeps working while they hold the request back, as
// gnome-session does while its dialog is up: their requests are answered only once a file
// `<log>.release` exists; GNOME's IsSessionRunning at once. dbusmock cannot hold an answer
// back. Calls are logged as dbusmock logs them.
constexpr const char* kHolding = R"(
import os, sys, time
import dbus, dbus.service, dbus.mainloop.glib
from gi.repository import GLib

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
log_path = sys.argv[1]
held = []

def log(text):
    with open(log_path, 'a') as out:
        out.write('%.3f %s\n' % (time.time(), text))

class Gnome(dbus.service.Object):
    @dbus.service.method('org.gnome.SessionManager', in_signature='', out_signature='',
                         async_callbacks=('ok', 'fail'))
    def Shutdown(self, ok, fail):
        log('Shutdown')
        held.append(ok)

    @dbus.service.method('org.gnome.SessionManager', in_signature='', out_signature='',
                         async_callbacks=('ok', 'fail'))
    def Reboot(self, ok, fail):
        log('Reboot')
        held.append(ok)

    @dbus.service.method('org.gnome.SessionManager', in_signature='', out_signature='b')
    def IsSessionRunning(self):
        log('IsSessionRunning')
        return True

class Xfce(dbus.service.Object):
    @dbus.service.method('org.xfce.Session.Manager', in_signature='b', out_signature='',
                         async_callbacks=('ok', 'fail'))
    def Shutdown(self, allow_save, ok, fail):
        log('Shutdown %s' % bool(allow_save))
        held.append(ok)

    @dbus.service.method('org.xfce.Session.Manager', in_signature='b', out_signature='',
                         async_callbacks=('ok', 'fail'))
    def Restart(self, allow_save, ok, fail):
        log('Restart %s' % bool(allow_save))
        held.append(ok)

def release():
    if os.path.exists(log_path + '.release'):
        while held:
            held.pop()()
    return True

bus = dbus.SessionBus()
if sys.argv[2] == 'org.xfce.SessionManager':
    manager = Xfce(bus, '/org/xfce/SessionManager')
    name = dbus.service.BusName('org.xfce.SessionManager', bus)
else:
    manager = Gnome(bus, '/org/gnome/SessionManager')
    name = dbus.service.BusName('org.gnome.SessionManager', bus)
GLib.timeout_add(50, release)
GLib.MainLoop().run()
)";

// Bounds short enough for a test to pass them, long enough for a loaded machine's stand-ins
// to answer what they do answer.
const actions::SessionManagerBounds kShortBounds{
    .reply = 3s, .livenessEvery = 200ms, .livenessReply = 2s};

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
  // The program's bounds are minutes and tens of seconds; these cases pass short ones.
  void useShortBounds() {
    client = std::make_unique<SessionManagerClient>(*sessionWatch, logind, errors, kShortBounds);
  }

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
  StandIn xfce(kXfce, kXfceObject, kXfceInterface, dir);
  xfce.add("Shutdown", "b");
  xfce.add("Restart", "b");
  client->restart();
  settleListening();
  EXPECT_EQ(xfce.count("Restart True"), 1) << xfce.calls();
  // A taken request is listened to until the client goes; another one asks anew.
  client = std::make_unique<SessionManagerClient>(*sessionWatch, logind, errors);
  client->shutdown();
  settleListening();
  EXPECT_EQ(xfce.count("Shutdown True"), 1) << xfce.calls();
  EXPECT_EQ(logindRequests(), 0);
  EXPECT_EQ(errors.str(), "");
}

TEST_F(SessionManagerTest, WithoutASessionManagerLogindIsAskedAndNothingWritten) {
  client->shutdown();
  settle();
  client->restart();
  settle();
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_EQ(mock.count("Reboot True"), 1);
  EXPECT_EQ(errors.str(), "");
  EXPECT_FALSE(sessionWatch->stillOpen()) << "the session bus stays open with nothing to wait for";
}

// ---------------------------------------------------------------------------------------
// GNOME answers only when the session ends: kept for as long as its loop works

TEST_F(SessionManagerTest, AGnomeThatStillAnswersKeepsTheRequestForAsLongAsItTakes) {
  useShortBounds();
  StandIn gnome(kGnome, kGnomeObject, kGnome, dir, kHolding);
  client->shutdown();
  ASSERT_TRUE(runUntil(loop, [&] { return gnome.count("Shutdown") == 1; })) << gnome.calls();
  // Pressed again while GNOME's dialog would be up: a second Shutdown could be taken as the
  // user's confirmation.
  client->shutdown();
  client->restart();
  // Many times the time a stopped loop has to answer.
  ASSERT_TRUE(runUntil(
      loop, [&] { return gnome.count("IsSessionRunning") >= 20; }, 60s))
      << "GNOME was not asked whether it still works: " << gnome.calls();
  EXPECT_EQ(logindRequests(), 0) << "logind was asked while GNOME held the request";
  EXPECT_EQ(errors.str(), "");
  EXPECT_TRUE(sessionWatch->armed()) << "the client stopped waiting for GNOME's answer";
  EXPECT_EQ(gnome.count("Shutdown"), 1) << gnome.calls();
  EXPECT_EQ(gnome.count("Reboot"), 0) << gnome.calls();

  std::ofstream(gnome.log().string() + ".release").put('\n');
  settle();
  EXPECT_EQ(logindRequests(), 0);
  EXPECT_EQ(errors.str(), "");
}

// ---------------------------------------------------------------------------------------
// A session manager that stops answering costs at most the bounds: logind, with one line

struct Hung {
  const char* name;
  const char* service;
  const char* object;
  const char* interface;
  std::function<void(StandIn&)> arrange;
  const char* call;  // what the stand-in logs once before it stops
  const char* line;
};

void PrintTo(const Hung& tested, std::ostream* out) {
  *out << tested.name;
}

class SessionManagerHungTest : public SessionManagerTest,
                               public ::testing::WithParamInterface<Hung> {};

TEST_P(SessionManagerHungTest, LogindIsAskedWithinTheBoundsWithOneLine) {
  const Hung& c = GetParam();
  useShortBounds();
  StandIn standIn(c.service, c.object, c.interface, dir);
  c.arrange(standIn);
  client->shutdown();
  // The loop runs well past the bounds, none of it timed: only whether logind came.
  ASSERT_TRUE(runUntil(
      loop, [&] { return logindRequests() == 1 && !systemWatch->armed(); }, 30s))
      << "logind not asked; " << watched() << "; the stand-in's calls:\n"
      << standIn.calls();
  EXPECT_EQ(standIn.count(c.call), 1) << standIn.calls();
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_EQ(errors.str(), c.line);
  EXPECT_FALSE(sessionWatch->armed()) << "still waiting for the session manager";
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SessionManagerHungTest,
    ::testing::Values(
        Hung{"GnomeStopsAfterTakingTheCall", kGnome, kGnomeObject, kGnome,
             [](StandIn& gnome) {
               gnome.add("Shutdown", "", kHang);
               gnome.add("IsSessionRunning");
             },
             "Shutdown",
             "kamdol: shutdown: GNOME stopped answering (no reply to IsSessionRunning within 2 s); "
             "asking logind instead\n"},
        Hung{"XfceStopsAfterTakingTheCall", kXfce, kXfceObject, kXfceInterface,
             [](StandIn& xfce) { xfce.add("Shutdown", "b", kHang); }, "Shutdown True",
             "kamdol: shutdown: Xfce did not take it (Method call timed out); asking logind "
             "instead\n"},
        Hung{"IntrospectionNeverAnswers", kGnome, kGnomeObject, kGnome,
             [](StandIn& gnome) {
               gnome.add("Shutdown");
               gnome.addOn("org.freedesktop.DBus.Introspectable", "Introspect", "", "s", kHang);
             },
             "Introspect",
             "kamdol: shutdown: GNOME did not take it (Method call timed out); asking logind "
             "instead\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// Points sd_bus_open_user() at `address` for as long as it lives.
class ScopedSessionBus {
 public:
  explicit ScopedSessionBus(const std::string& address) {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
      saved_ = old;
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }
  ScopedSessionBus(const ScopedSessionBus&) = delete;
  ScopedSessionBus& operator=(const ScopedSessionBus&) = delete;
  ~ScopedSessionBus() {
    if (saved_) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// A session bus that stopped after the program started: it takes the connection and never
// says a word, so sd-bus's own reply timeouts never start.
TEST_F(SessionManagerTest, ASessionBusThatNeverAnswersCostsTheBoundAndOneLine) {
  useShortBounds();
  HangingUpBus silent(dir / "session-bus");  // never asked to hang up: it only listens
  ScopedSessionBus pointed(silent.address());
  client->shutdown();
  ASSERT_TRUE(runUntil(
      loop, [&] { return logindRequests() == 1 && !systemWatch->armed(); }, 30s))
      << watched();
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_EQ(errors.str(),
            "kamdol: shutdown: the session bus did not answer (not connected within 4 s); asking "
            "logind instead\n");
  EXPECT_FALSE(sessionWatch->armed());
}

// ---------------------------------------------------------------------------------------
// One request at a time: presses while one waits send nothing, and end in one outcome

struct Presses {
  const char* name;
  std::vector<bool> restarts;  // each press in order: true for Reboot, false for Shutdown
};

void PrintTo(const Presses& tested, std::ostream* out) {
  *out << tested.name;
}

class SessionManagerPressesTest : public SessionManagerTest,
                                  public ::testing::WithParamInterface<Presses> {};

TEST_P(SessionManagerPressesTest, OneCallOneOutcomeOneLine) {
  useShortBounds();
  // Its loop works, so a second call would be seen; it never answers within the bounds.
  StandIn xfce(kXfce, kXfceObject, kXfceInterface, dir, kHolding);
  const std::vector<bool>& presses = GetParam().restarts;
  client->shutdown();  // every row starts with a Shutdown
  ASSERT_TRUE(runUntil(loop, [&] { return xfce.count("Shutdown True") == 1; })) << xfce.calls();
  for (std::size_t i = 1; i < presses.size(); ++i) {
    if (presses[i]) {
      client->restart();
    } else {
      client->shutdown();
    }
    runUntil(
        loop, [] { return false; }, 100ms);
  }
  ASSERT_TRUE(runUntil(
      loop,
      [&] { return logindRequests() >= 1 && !sessionWatch->armed() && !systemWatch->armed(); },
      30s))
      << watched();
  EXPECT_EQ(xfce.count("Shutdown True"), 1) << xfce.calls();
  EXPECT_EQ(xfce.count("Restart True"), 0) << xfce.calls();
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_EQ(mock.count("Reboot True"), 0);
  EXPECT_EQ(errors.lines.size(), 1u) << errors.str();
}

INSTANTIATE_TEST_SUITE_P(Presses, SessionManagerPressesTest,
                         ::testing::Values(Presses{"FourShutdowns", {false, false, false, false}},
                                           Presses{"RebootWhileAShutdownWaits", {false, true}}),
                         [](const auto& tested) { return std::string(tested.param.name); });

// A session bus known not to answer: logind at once, and still one request at a time.
TEST_F(SessionManagerTest, WithoutTheSessionBusLogindIsAskedOnceAndTheBusLeftAlone) {
  StandIn gnome(kGnome, kGnomeObject, kGnome, dir);
  gnome.add("Shutdown");
  client = std::make_unique<SessionManagerClient>(*sessionWatch, logind, errors,
                                                  actions::SessionManagerBounds{}, false);
  // logind's answer takes a while: the presses meanwhile send nothing.
  mock.replaceMethod("PowerOff", "import time\ntime.sleep(1)");
  client->shutdown();
  client->shutdown();
  client->restart();
  settle();
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_EQ(mock.count("Reboot True"), 0);
  EXPECT_EQ(gnome.count("Shutdown"), 0) << "the session manager was asked";
  EXPECT_EQ(sessionWatch->filesWatched(), 0u) << "the session bus was touched";
  EXPECT_EQ(errors.str(), "");
  // Answered, the request is over: the next one is made.
  client->restart();
  settle();
  EXPECT_EQ(mock.count("Reboot True"), 1);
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

  // Refused, the request is over: the next press makes a new one (to the desktop, or to
  // logind where the desktop has gone).
  const std::string call = std::string(c.method) + (std::string_view(c.in) == "b" ? " True" : "");
  ASSERT_EQ(standIn.count(call), 1) << standIn.calls();
  if (c.restart) {
    client->restart();
  } else {
    client->shutdown();
  }
  EXPECT_TRUE(runUntil(loop, [&] { return standIn.count(call) + logindRequests() == 2; }))
      << "the press after a refusal sent nothing: " << standIn.calls();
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

// A cancellation counts only from the peer that took the request: anyone on the bus can
// broadcast a signal of the same path, interface and member.
struct Forged {
  const char* name;
  const char* service;
  const char* object;
  const char* interface;
  std::vector<std::pair<const char*, const char*>> methods;  // name, arguments
  const char* signal;
  const char* line;  // once the real session manager sends it
};

void PrintTo(const Forged& tested, std::ostream* out) {
  *out << tested.name;
}

class SessionManagerForgedTest : public SessionManagerTest,
                                 public ::testing::WithParamInterface<Forged> {};

TEST_P(SessionManagerForgedTest, AnotherPeersCancellationIsNoRefusal) {
  const Forged& c = GetParam();
  StandIn real(c.service, c.object, c.interface, dir);
  for (const auto& [method, in] : c.methods) {
    real.add(method, in);
  }
  StandIn forger("org.kamdol.Forger", c.object, c.interface, dir);
  client->shutdown();
  settleListening();
  // The forger's signal leaves before its EmitSignal answers, so it reaches the client
  // before anything the real one sends later.
  forger.emit(c.signal);
  runUntil(
      loop, [] { return false; }, 300ms);
  EXPECT_EQ(errors.str(), "") << "a third peer's signal was taken for a cancellation";
  settleListening();  // the request stands

  real.emit(c.signal);
  settle();
  EXPECT_EQ(errors.str(), c.line);
  EXPECT_EQ(logindRequests(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, SessionManagerForgedTest,
    ::testing::Values(Forged{"Xfce",
                             kXfce,
                             kXfceObject,
                             kXfceInterface,
                             {{"Shutdown", "b"}},
                             "ShutdownCancelled",
                             "kamdol: shutdown refused: Xfce cancelled the end of the session\n"},
                      Forged{"Mate",
                             kGnome,
                             kGnomeObject,
                             kGnome,
                             {{"RequestShutdown", ""}, {"RequestReboot", ""}},
                             "SessionRunning",
                             "kamdol: shutdown refused: MATE cancelled the end of the session\n"}),
    [](const auto& tested) { return std::string(tested.param.name); });

// ---------------------------------------------------------------------------------------
// Which desktop by what it declares and answers, not by how it writes

TEST_F(SessionManagerTest, ASingleQuotedIntrospectionIsReadForWhatItDeclares) {
  StandIn mate(kGnome, kGnomeObject, kGnome, dir);
  mate.add("Shutdown");
  mate.add("RequestShutdown");
  // Valid XML, as a session manager of its own writes it.
  mate.addOn("org.freedesktop.DBus.Introspectable", "Introspect", "", "s",
             "ret = \"<node><interface name='org.gnome.SessionManager'>"
             "<method name='Shutdown'/><method name = 'RequestShutdown'/></interface></node>\"");
  client->shutdown();
  settleListening();  // MATE's cancellation is listened for, GNOME's is not
  EXPECT_EQ(mate.count("RequestShutdown"), 1) << mate.calls();
  EXPECT_EQ(mate.count("Shutdown"), 0) << "taken for GNOME: " << mate.calls();
  EXPECT_EQ(logindRequests(), 0);
  EXPECT_EQ(errors.str(), "");
}

TEST_F(SessionManagerTest, TheNextDesktopOnTheBusIsAskedBeforeLogind) {
  StandIn both(kGnome, kGnomeObject, kGnome, dir);
  both.add("Reboot");  // GNOME's Shutdown is an unknown method here
  both.alsoBe(kXfce, kXfceObject, kXfceInterface, "Shutdown", "b");
  client->shutdown();
  settleListening();
  EXPECT_EQ(both.count("Shutdown True"), 1) << "Xfce was not asked: " << both.calls();
  EXPECT_EQ(logindRequests(), 0);
  EXPECT_EQ(errors.str(), "");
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
