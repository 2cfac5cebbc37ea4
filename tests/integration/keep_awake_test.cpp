// KeepAwakeClient against the mock logind, whose ListInhibitors shows the lock while it is
// held and drops it once its descriptor closes, and against a stand-in portal on the
// harness's empty session bus. What the client holds is seen from outside: logind's lock as
// a pipe whose other end the mock holds, open in this process; the portal's in its log and
// in the client's watch on the session bus, kept with no call awaiting an answer.
#include "kamdol/actions/linux/keep_awake_client.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "armed_watch.h"
#include "child_processes.h"
#include "kamdol/actions/linux/trash_child.h"
#include "kamdol/toolkit/null/null_backend.h"
#include "kamdol/toolkit/null/null_fd_watch.h"
#include "mock_logind.h"
#include "reported_lines.h"

namespace kamdol::testing {
namespace {

using actions::KeepAwakeClient;
using toolkit::null::NullBackend;
using namespace std::chrono_literals;

// what, who, why, mode
using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;
using Inhibitors = std::vector<Inhibitor>;
const Inhibitor kOurLock{"idle", "Kamdol", "Counting down to shut down", "block"};
// How the mock logs our Inhibit call.
const std::string kOurInhibit = R"(Inhibit "idle" "Kamdol" "Counting down to shut down" "block")";

// The pipes open in process `pid` ("self" for this one), by inode; empty when its
// descriptors cannot be read.
std::set<ino_t> pipesOf(const std::string& pid) {
  std::set<ino_t> pipes;
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc/" + pid + "/fd", error), end;
       !error && it != end; it.increment(error)) {
    struct stat status {};
    if (::stat(it->path().c_str(), &status) == 0 && S_ISFIFO(status.st_mode)) {
      pipes.insert(status.st_ino);
    }
  }
  return pipes;
}

// A blocking connection of the test's own to a bus, by address.
class TestBus {
 public:
  explicit TestBus(const std::string& address) : bus_(connectTo(address)) {}
  ~TestBus() { sd_bus_flush_close_unref(bus_); }
  sd_bus* get() const { return bus_; }
  TestBus(const TestBus&) = delete;
  TestBus& operator=(const TestBus&) = delete;

  Inhibitors listInhibitors() {
    Inhibitors found;
    if (bus_ == nullptr) {
      return found;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int rc =
        sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "");
    EXPECT_GE(rc, 0) << "ListInhibitors: " << (error.message ? error.message : "?");
    if (rc >= 0) {
      rc = sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
    }
    while (rc > 0) {
      const char *what, *who, *why, *mode;
      std::uint32_t uid, pid;
      rc = sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid);
      if (rc > 0) {
        found.emplace_back(what, who, why, mode);
      }
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return found;
  }

  // The process that owns `name` on the bus, or 0.
  pid_t processOf(const char* name) {
    sd_bus_message* reply = nullptr;
    std::uint32_t pid = 0;
    const int rc = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                      "org.freedesktop.DBus", "GetConnectionUnixProcessID", nullptr,
                                      &reply, "s", name);
    if (rc < 0 || sd_bus_message_read(reply, "u", &pid) < 0) {
      pid = 0;
    }
    sd_bus_message_unref(reply);
    return static_cast<pid_t>(pid);
  }

  // dbusmock's AddMethod on the logind object, for a signature other than MockLogind's.
  void addLogindMethod(const char* name, const char* in, const char* out, const char* code) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int rc =
        sd_bus_call_method(bus_, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.DBus.Mock", "AddMethod", &error, nullptr, "sssss",
                           "org.freedesktop.login1.Manager", name, in, out, code);
    EXPECT_GE(rc, 0) << "AddMethod: " << (error.message ? error.message : "?");
    sd_bus_error_free(&error);
  }

 private:
  sd_bus* bus_ = nullptr;
};

class KeepAwakeLogindTest : public MockLogindTest {
 protected:
  void SetUp() override {
    MockLogindTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    const pid_t mockProcess = logind.processOf("org.freedesktop.login1");
    ASSERT_NE(mockProcess, 0) << "the mock logind's process is not known to the bus";
    logindProcess = std::to_string(mockProcess);
    std::error_code unreadable;
    std::filesystem::directory_iterator("/proc/" + logindProcess + "/fd", unreadable);
    if (unreadable) {
      GTEST_SKIP() << "the mock logind's descriptors cannot be read here, so its lock would not "
                      "be seen: "
                   << unreadable.message();
    }
    sharedBefore = pipesSharedWithLogind();
  }
  // The mock drops an inhibitor when it sees the descriptor's hang-up, a moment later.
  bool inhibitorsBecome(const Inhibitors& expected) {
    return runUntil(
        loop, [&] { return logind.listInhibitors() == expected; }, 5s);
  }
  std::set<ino_t> pipesSharedWithLogind() const {
    const std::set<ino_t> ours = pipesOf("self");
    const std::set<ino_t> theirs = pipesOf(logindProcess);
    std::set<ino_t> shared;
    std::set_intersection(ours.begin(), ours.end(), theirs.begin(), theirs.end(),
                          std::inserter(shared, shared.end()));
    return shared;
  }
  // How many of the mock's inhibitor locks this process holds: each is a pipe whose reading
  // end the mock keeps, and whose writing end the client keeps open as the lock. Pipes the
  // two shared before the case (an output both write to) are none.
  std::size_t locksInHand() const {
    const std::set<ino_t> shared = pipesSharedWithLogind();
    return static_cast<std::size_t>(std::count_if(
        shared.begin(), shared.end(), [&](ino_t pipe) { return sharedBefore.count(pipe) == 0; }));
  }
  // The client holds logind's lock: it is in this process's hands, and the client has let go
  // of the bus, which it does once it has taken the lock from logind's answer.
  bool holdsLogindLock() const { return !watch->armed() && locksInHand() == 1; }
  int inhibitCalls() const { return mock.count(kOurInhibit); }

  TestBus logind{harnessVariable("DBUS_SYSTEM_BUS_ADDRESS")};
  // The mock's process id, and the pipes this process shared with it before the case.
  std::string logindProcess;
  std::set<ino_t> sharedBefore;
  std::ostringstream shown;  // the loop's backend has no window to show
  NullBackend loop{{}, shown};
  std::unique_ptr<testing::ArmedWatch> watch =
      std::make_unique<testing::ArmedWatch>(toolkit::null::makeFdWatch(loop));
  ReportedLines errors;
};

TEST_F(KeepAwakeLogindTest, HoldsAnIdleLockUntilReleasedOrGone) {
  {
    KeepAwakeClient client(*watch, errors);
    client.hold();
    ASSERT_TRUE(runUntil(loop, [&] { return holdsLogindLock(); }))
        << "the session bus has no portal, so logind is asked";
    EXPECT_EQ(logind.listInhibitors(), Inhibitors{kOurLock});
    EXPECT_FALSE(watch->stillOpen()) << "the lock is the descriptor; the connection has gone";

    client.hold();  // again, while held: nothing more is asked
    EXPECT_FALSE(watch->armed()) << "logind is asked again";
    loop.runOnce(50ms);
    EXPECT_EQ(logind.listInhibitors(), Inhibitors{kOurLock});
    EXPECT_EQ(inhibitCalls(), 1);

    client.release();
    EXPECT_EQ(locksInHand(), 0u) << "the lock is kept after the release";
    EXPECT_TRUE(inhibitorsBecome({}));

    client.hold();
    ASSERT_TRUE(runUntil(loop, [&] { return holdsLogindLock(); }));
    EXPECT_TRUE(inhibitorsBecome({kOurLock}));
  }
  EXPECT_EQ(locksInHand(), 0u) << "the lock outlived the client";
  EXPECT_TRUE(inhibitorsBecome({})) << "the client's end lets go";
  EXPECT_EQ(errors.str(), "");
}

TEST_F(KeepAwakeLogindTest, AReleaseBeforeTheAnswerLetsGoOfIt) {
  KeepAwakeClient client(*watch, errors);
  // The first hold finds no portal; from then on logind is asked straight away.
  client.hold();
  ASSERT_TRUE(runUntil(loop, [&] { return holdsLogindLock(); }));
  client.release();
  ASSERT_TRUE(inhibitorsBecome({}));

  client.hold();
  client.release();
  EXPECT_TRUE(watch->armed()) << "logind's answer is still to come";
  ASSERT_TRUE(runUntil(loop, [&] { return !watch->armed(); }));
  EXPECT_EQ(locksInHand(), 0u) << "the lock that came after the release is kept";
  // The mock did hand out a second lock; it is closed as soon as it comes.
  EXPECT_EQ(inhibitCalls(), 2);
  EXPECT_TRUE(inhibitorsBecome({}));
  EXPECT_FALSE(watch->stillOpen());
  EXPECT_EQ(errors.str(), "");
}

TEST_F(KeepAwakeLogindTest, ARefusalIsOneLineAndTheNextHoldAsksAgain) {
  logind.addLogindMethod("Inhibit", "ssss", "h",
                         "raise dbus.exceptions.DBusException('Permission denied', "
                         "name='org.freedesktop.DBus.Error.AccessDenied')");
  KeepAwakeClient client(*watch, errors);
  client.hold();
  ASSERT_TRUE(runUntil(loop, [&] { return !watch->armed(); }));
  EXPECT_EQ(locksInHand(), 0u);
  EXPECT_EQ(errors.str(),
            "kamdol: cannot keep the system awake: logind refused: Permission denied\n");
  EXPECT_FALSE(watch->stillOpen());

  mock.reset();  // logind's own Inhibit again
  client.release();
  client.hold();
  ASSERT_TRUE(runUntil(loop, [&] { return holdsLogindLock(); }));
  EXPECT_EQ(logind.listInhibitors(), Inhibitors{kOurLock});
  EXPECT_EQ(errors.str(),
            "kamdol: cannot keep the system awake: logind refused: Permission denied\n");
}

TEST_F(KeepAwakeLogindTest, WithoutAnyBusNothingIsHeldAndNothingWaits) {
  TempDir dir;
  const std::string nowhere = "unix:path=" + (dir / "no-bus");
  ScopedSystemBus noSystemBus(nowhere);
  const std::string sessionBus = harnessVariable("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", nowhere.c_str(), 1);
  KeepAwakeClient client(*watch, errors);
  client.hold();
  EXPECT_FALSE(watch->armed());
  EXPECT_EQ(locksInHand(), 0u);
  EXPECT_EQ(
      errors.str().rfind("kamdol: cannot keep the system awake: cannot reach the system bus", 0),
      0u)
      << errors.str();
  client.release();
  EXPECT_FALSE(watch->armed());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", sessionBus.c_str(), 1);
}

TEST_F(KeepAwakeLogindTest, TheBusGoingAwayBeforeLogindAnswersIsNoRefusal) {
  TempDir dir;
  HangingUpBus dying(dir / "bus");
  ScopedSystemBus pointed(dying.address());
  KeepAwakeClient client(*watch, errors);
  client.hold();
  ASSERT_TRUE(runUntil(loop, [&] { return dying.hangUp(); })) << "logind was never asked";
  ASSERT_TRUE(runUntil(loop, [&] { return !watch->armed(); }));
  EXPECT_FALSE(watch->stillOpen());
  EXPECT_EQ(errors.str(), "kamdol: cannot keep the system awake: no answer: the bus went away\n");
}

// The trash emptier's child, forked while the lock is held, holds no copy of it: let go of
// during an emptying, the lock is gone at once, not when the emptying ends.
TEST_F(KeepAwakeLogindTest, ALockLetGoOfDuringAnEmptyingIsGoneAtOnce) {
  KeepAwakeClient client(*watch, errors);
  client.hold();
  ASSERT_TRUE(runUntil(loop, [&] { return holdsLogindLock(); }));
  const auto trashWatch = toolkit::null::makeFdWatch(loop);
  actions::TrashChild emptier(
      *trashWatch, [](actions::TrashProgress&) { ::pause(); }, std::chrono::minutes(1), errors);
  const std::set<pid_t> before = childProcesses();
  emptier.start({});
  const pid_t child = newChild(before);
  ASSERT_NE(child, 0) << "no emptier was started";
  runUntil(
      loop, [] { return false; }, 200ms);  // the child is under way
  client.release();
  EXPECT_TRUE(inhibitorsBecome({})) << "still held by the emptier";
  EXPECT_FALSE(ended(child)) << "the emptier had ended, so it held nothing by then";
  emptier.abandon();
  EXPECT_EQ(errors.str(), "");
}

// A portal of the test's own: dbusmock on the harness's empty session bus, with an Inhibit
// that hands out a request object whose Close removes it. Every call goes to its log.
class StandInPortal {
 public:
  StandInPortal() : address_(harnessVariable("KAMDOL_EMPTY_BUS_ADDRESS")), log_(dir_ / "log") {
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
      ::execl("/usr/bin/python3", "/usr/bin/python3", "-m", "dbusmock", "--session", "-l",
              log_.c_str(), kService, kObject, kInhibit, static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~StandInPortal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  StandInPortal(const StandInPortal&) = delete;
  StandInPortal& operator=(const StandInPortal&) = delete;

  // Waits for the stand-in's name, then gives it its Inhibit.
  bool start(NullBackend& loop) {
    TestBus bus(address_);
    if (bus.get() == nullptr || !runUntil(
                                    loop, [&] { return hasOwner(bus.get()); }, 10s)) {
      return false;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int rc = sd_bus_call_method(
        bus.get(), kService, kObject, "org.freedesktop.DBus.Mock", "AddMethod", &error, nullptr,
        "sssss", kInhibit, "Inhibit", "sua{sv}", "o",
        "path = '/org/freedesktop/portal/desktop/request/1_1/t%d' % len(objects)\n"
        "self.AddObject(path, 'org.freedesktop.portal.Request', {}, "
        "[('Close', '', '', 'self.RemoveObject(self.__dbus_object_path__)')])\n"
        "ret = dbus.ObjectPath(path)");
    EXPECT_GE(rc, 0) << "AddMethod: " << (error.message ? error.message : "?");
    sd_bus_error_free(&error);
    return rc >= 0;
  }
  // The log's lines that name `method`, e.g. "Inhibit" or "Close".
  std::vector<std::string> calls(const std::string& method) const {
    std::ifstream in(log_);
    std::vector<std::string> found;
    std::string line;
    while (std::getline(in, line)) {
      if (line.find(" " + method + " ") != std::string::npos || line.ends_with(" " + method)) {
        found.push_back(line);
      }
    }
    return found;
  }

  static constexpr const char* kService = "org.freedesktop.portal.Desktop";
  static constexpr const char* kObject = "/org/freedesktop/portal/desktop";
  static constexpr const char* kInhibit = "org.freedesktop.portal.Inhibit";

 private:
  static bool hasOwner(sd_bus* bus) {
    sd_bus_message* reply = nullptr;
    int owned = 0;
    int rc =
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "NameHasOwner", nullptr, &reply, "s", kService);
    if (rc >= 0) {
      rc = sd_bus_message_read(reply, "b", &owned);
    }
    sd_bus_message_unref(reply);
    return rc >= 0 && owned != 0;
  }

  std::string address_;
  TempDir dir_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// Has `client` hold, and waits for the portal to hold for it: the portal has had one Inhibit,
// and the client keeps its session connection with no call awaiting an answer (one awaited
// gives the watch its reply timeout). Returns that Inhibit as the portal logged it, or an
// empty string and a failed check.
std::string holdThroughPortal(NullBackend& loop, KeepAwakeClient& client,
                              const StandInPortal& portal, const ArmedWatch& watch) {
  client.hold();
  const bool holds = runUntil(loop, [&] {
    return watch.armed() && !watch.timeout() && portal.calls("Inhibit").size() == 1;
  });
  EXPECT_TRUE(holds) << "the portal does not hold for the client";
  return holds ? portal.calls("Inhibit")[0] : std::string();
}

TEST_F(KeepAwakeLogindTest, APortalOnTheSessionBusIsAskedFirstAndClosedToLetGo) {
  StandInPortal portal;
  ASSERT_TRUE(portal.start(loop));
  KeepAwakeClient client(*watch, errors);
  // dbusmock logs the arguments as Python reprs: the window, the flags, the options.
  const std::string inhibit = holdThroughPortal(loop, client, portal, *watch);
  ASSERT_FALSE(inhibit.empty());
  EXPECT_NE(inhibit.find("Inhibit \"\" 12 "), std::string::npos) << inhibit;
  EXPECT_NE(inhibit.find("Counting down to shut down"), std::string::npos) << inhibit;
  EXPECT_EQ(logind.listInhibitors(), Inhibitors{}) << "logind is not asked beside the portal";
  EXPECT_EQ(inhibitCalls(), 0) << "logind is not asked beside the portal";
  EXPECT_TRUE(watch->armed()) << "the portal holds only while the connection lasts";

  client.release();
  ASSERT_TRUE(runUntil(loop, [&] { return !watch->armed(); }));
  EXPECT_EQ(portal.calls("Close").size(), 1u);
  EXPECT_FALSE(watch->stillOpen()) << "nothing held, nothing pending: the connection has gone";
  EXPECT_EQ(errors.str(), "");
}

TEST_F(KeepAwakeLogindTest, AnEmptySessionBusFallsBackToLogind) {
  // The harness's session bus has nobody on it: the portal call fails at once.
  KeepAwakeClient client(*watch, errors);
  client.hold();
  ASSERT_TRUE(runUntil(loop, [&] { return holdsLogindLock(); }));
  EXPECT_EQ(logind.listInhibitors(), Inhibitors{kOurLock});
  client.release();
  client.hold();
  EXPECT_TRUE(watch->armed()) << "logind is not asked again";
  ASSERT_TRUE(runUntil(loop, [&] { return holdsLogindLock(); }));
  EXPECT_TRUE(inhibitorsBecome({kOurLock}));
  EXPECT_EQ(errors.str(), "");
}

// The lock keeps the machine from idling and sleeping while the count runs, and never from
// the very end it counts down to: no shutdown, logout or user switch is held up by it, so a
// session manager ending the session finds nothing of ours in its way.
TEST_F(KeepAwakeLogindTest, NeverStandsInTheWayOfALogoutOrAShutdown) {
  {
    KeepAwakeClient client(*watch, errors);
    client.hold();
    ASSERT_TRUE(runUntil(loop, [&] { return holdsLogindLock(); }));
    const Inhibitors held = logind.listInhibitors();
    ASSERT_EQ(held.size(), 1u);
    std::stringstream whats(std::get<0>(held[0]));
    for (std::string what; std::getline(whats, what, ':');) {
      EXPECT_TRUE(what == "idle" || what == "sleep") << "logind is kept from: " << what;
    }
  }
  StandInPortal portal;
  ASSERT_TRUE(portal.start(loop));
  KeepAwakeClient client(*watch, errors);
  const std::string inhibit = holdThroughPortal(loop, client, portal, *watch);
  ASSERT_FALSE(inhibit.empty());
  // "TIME Inhibit \"\" FLAGS {...}": the portal's flags, 1 logout, 2 user switch, 4 suspend,
  // 8 idle.
  std::istringstream call(inhibit);
  std::string time, method, window;
  unsigned flags = 0;
  call >> time >> method >> window >> flags;
  EXPECT_NE(flags, 0u);
  EXPECT_EQ(flags & ~(4u | 8u), 0u)
      << "the portal is kept from more than suspend and idle: " << flags;
  EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace kamdol::testing
