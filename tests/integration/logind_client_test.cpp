// LogindClient against python3-dbusmock's logind on a private bus: what reaches logind,
// what a failure writes, and that the loop keeps running while logind has not answered.
// The client is seen from outside: the mock's log, and its watch (armed while it waits for
// an answer; its connection closed once every request has one).
#include "kamdol/actions/linux/logind_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "armed_watch.h"
#include "kamdol/toolkit/null/null_backend.h"
#include "kamdol/toolkit/null/null_fd_watch.h"
#include "mock_logind.h"
#include "reported_lines.h"

namespace kamdol::testing {
namespace {

using namespace std::chrono_literals;
using actions::LogindClient;
using toolkit::null::NullBackend;

// Cases are named after their table entry.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& tested) {
  return tested.param.name;
}

// A request, with what runs once it has its outcome.
using Ask = std::function<void(LogindClient&, std::function<void()>)>;
const Ask kPowerOff = [](LogindClient& client, std::function<void()> answered) {
  client.powerOff(std::move(answered));
};
const Ask kReboot = [](LogindClient& client, std::function<void()> answered) {
  client.reboot(std::move(answered));
};

class LogindTest : public MockLogindTest {
 protected:
  // Waits for every request to have its answer, after which the client lets go of the bus.
  void settle() {
    ASSERT_TRUE(runUntil(loop, [&] { return !watch->armed(); }))
        << "the client still watches the bus: an answer never came, or the connection is kept "
           "with nothing to wait for";
  }

  std::ostringstream shown;  // the loop's backend has no window to show
  NullBackend loop{{}, shown};
  std::unique_ptr<testing::ArmedWatch> watch =
      std::make_unique<testing::ArmedWatch>(toolkit::null::makeFdWatch(loop));
  ReportedLines errors;
  std::unique_ptr<LogindClient> client = std::make_unique<LogindClient>(*watch, errors);
};

// ---------------------------------------------------------------------------------------
// Requests that logind grants

struct Granted {
  const char* name;
  Ask request;
  const char* call;   // what the mock logs
  const char* other;  // what it must not
};

void PrintTo(const Granted& tested, std::ostream* out) {
  *out << tested.name;
}

class LogindGrantedTest : public LogindTest, public ::testing::WithParamInterface<Granted> {};

TEST_P(LogindGrantedTest, ReachesLogindOnceAskingInteractivelyAndWritesNothing) {
  int answered = 0;
  GetParam().request(*client, [&] { ++answered; });
  EXPECT_TRUE(watch->armed()) << "the answer is not waited for";
  EXPECT_EQ(answered, 0) << "the outcome came before the answer";
  settle();
  EXPECT_EQ(answered, 1) << "the outcome was not told once";
  EXPECT_EQ(mock.count(GetParam().call), 1);
  EXPECT_EQ(mock.count(GetParam().other), 0);
  EXPECT_EQ(errors.str(), "");
  EXPECT_FALSE(watch->stillOpen()) << "the connection stays open with nothing to wait for";
}

INSTANTIATE_TEST_SUITE_P(
    Logind, LogindGrantedTest,
    ::testing::Values(Granted{"Shutdown", kPowerOff, "PowerOff True", "Reboot True"},
                      Granted{"Restart", kReboot, "Reboot True", "PowerOff True"}),
    caseName<Granted>);

TEST_F(LogindTest, RequestsShareAConnectionAndALaterOneOpensItAgain) {
  client->powerOff();
  client->reboot();
  settle();
  EXPECT_EQ(watch->filesWatched(), 1u) << "the two requests did not share a connection";
  EXPECT_FALSE(watch->stillOpen());

  client->powerOff();
  settle();
  EXPECT_EQ(watch->filesWatched(), 2u) << "the later request found no fresh connection";
  EXPECT_EQ(mock.count("PowerOff True"), 2);
  EXPECT_EQ(mock.count("Reboot True"), 1);
  EXPECT_EQ(errors.str(), "");
}

// ---------------------------------------------------------------------------------------
// Requests that fail: one line each, naming the request and the reason

// What a failure case sets up, and holds until it ends.
struct Arrangement {
  Arrangement(MockLogind& m, TempDir& d) : mock(m), dir(d) {}

  MockLogind& mock;
  TempDir& dir;
  std::unique_ptr<HangingUpBus> hangingUp;
  std::unique_ptr<ScopedSystemBus> pointedAt;
  std::function<void()> afterRequest = [] {};

  void pointAt(const std::string& address) {
    pointedAt = std::make_unique<ScopedSystemBus>(address);
  }
};

struct Failure {
  const char* name;
  std::function<void(Arrangement&)> arrange;
  Ask request;
  const char* line;  // everything the failure writes
};

void PrintTo(const Failure& tested, std::ostream* out) {
  *out << tested.name;
}

std::function<void(Arrangement&)> raising(const char* method, const char* python) {
  return [method, python](Arrangement& a) { a.mock.replaceMethod(method, python); };
}

const Failure kFailures[] = {
    {"AccessDenied",
     raising("PowerOff",
             "raise dbus.exceptions.DBusException('Access denied', "
             "name='org.freedesktop.DBus.Error.AccessDenied')"),
     kPowerOff, "kamdol: shutdown refused: Access denied\n"},
    {"BlockedByInhibitor",
     raising("Reboot",
             "raise dbus.exceptions.DBusException('Operation inhibited by \"backup\" (PID 4242 "
             "\"rsync\", user alice), reason is \"Copying files\".', "
             "name='org.freedesktop.login1.BlockedByInhibitorLock')"),
     kReboot,
     "kamdol: restart refused: Operation inhibited by \"backup\" (PID 4242 \"rsync\", user "
     "alice), reason is \"Copying files\".\n"},
    {"ReasonWithControlCharacters",
     raising("PowerOff",
             "raise dbus.exceptions.DBusException('Access denied\\nkamdol: shutdown done\\x1b[2J"
             "\\x9b31m\\u2028', name='org.freedesktop.DBus.Error.AccessDenied')"),
     kPowerOff,
     "kamdol: shutdown refused: Access denied\\012kamdol: shutdown done\\033[2J\\302\\23331m"
     "\\342\\200\\250\n"},
    {"NoLogindOnTheBus",
     [](Arrangement& a) { a.pointAt(harnessVariable("KAMDOL_EMPTY_BUS_ADDRESS")); }, kReboot,
     "kamdol: restart refused: The name org.freedesktop.login1 was not provided by any "
     ".service files\n"},
    {"NoBusAtAll", [](Arrangement& a) { a.pointAt("unix:path=" + (a.dir / "absent")); }, kPowerOff,
     "kamdol: shutdown: cannot reach the system bus: No such file or directory\n"},
    {"BusHangsUp",
     [](Arrangement& a) {
       a.hangingUp = std::make_unique<HangingUpBus>(a.dir / "bus");
       a.pointAt(a.hangingUp->address());
       a.afterRequest = [&a] {
         EXPECT_TRUE(a.hangingUp->hangUp()) << "the client never connected";
       };
     },
     kPowerOff, "kamdol: shutdown: no reply: Connection terminated\n"},
    // Last: it ends the mock, which matters when every case shares one harness run.
    {"LogindExitsWithoutAnswering", raising("PowerOff", "os._exit(0)"), kPowerOff,
     "kamdol: shutdown: no reply: Message recipient disconnected from message bus without "
     "replying\n"},
};

class LogindFailureTest : public LogindTest, public ::testing::WithParamInterface<Failure> {
 protected:
  TempDir dir;
  Arrangement arrangement{mock, dir};
};

TEST_P(LogindFailureTest, WritesOneLineNamingRequestAndReason) {
  GetParam().arrange(arrangement);
  int answered = 0;
  GetParam().request(*client, [&] { ++answered; });
  arrangement.afterRequest();
  settle();
  EXPECT_EQ(errors.str(), GetParam().line);
  EXPECT_EQ(answered, 1) << "the outcome was not told once";
  EXPECT_FALSE(watch->stillOpen());
}

INSTANTIATE_TEST_SUITE_P(Logind, LogindFailureTest, ::testing::ValuesIn(kFailures),
                         caseName<Failure>);

TEST_F(LogindTest, ARequestAfterTheBusWentAwayReachesLogindOnAFreshConnection) {
  TempDir dir;
  {
    HangingUpBus dying(dir / "bus");
    ScopedSystemBus pointed(dying.address());
    client->reboot();
    dying.hangUp();
    settle();
  }
  ASSERT_NE(errors.str(), "");
  errors.lines.clear();

  client->powerOff();
  settle();
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_EQ(errors.str(), "");
}

// ---------------------------------------------------------------------------------------
// While logind has not answered (polkit asking for a password)

class LogindWaitingTest : public LogindTest {
 protected:
  void SetUp() override {
    LogindTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    // The mock's PowerOff answers only once the test lets it (or after 20 s), and logs that.
    mock.replaceMethod("PowerOff",
                       "import os, time\n"
                       "for _ in range(400):\n"
                       "    if os.path.exists('" +
                           release().string() +
                           "'):\n"
                           "        break\n"
                           "    time.sleep(0.05)\n"
                           "self.log('PowerOff answered')\n");
  }
  void TearDown() override {
    if (IsSkipped()) {
      return;
    }
    // A blocked mock answers nobody else, so let it finish before the next case.
    answer();
    EXPECT_TRUE(runUntil(loop, [&] { return mock.count("PowerOff answered") == 1; }));
  }

  std::filesystem::path release() const { return dir / "release"; }
  void answer() { std::ofstream(release()).put('\n'); }
  bool logindHasTheRequest() const { return mock.count("PowerOff True") == 1; }

  TempDir dir;
};

TEST_F(LogindWaitingTest, LoopRunsOtherWorkUntilTheAnswerComes) {
  // A 100 ms ticker on the same loop, as the countdown's timer would be.
  int ticks = 0;
  std::function<void()> tick = [&] {
    ++ticks;
    loop.callAfter(100ms, tick);
  };
  loop.callAfter(100ms, tick);

  int answered = 0;
  client->powerOff([&] { ++answered; });
  ASSERT_TRUE(runUntil(loop, [&] { return logindHasTheRequest(); }));
  const int ticksBefore = ticks;
  ASSERT_TRUE(runUntil(loop, [&] { return ticks >= ticksBefore + 5; }));
  EXPECT_TRUE(watch->armed()) << "the client stopped waiting although logind had not answered";
  EXPECT_EQ(answered, 0) << "the outcome came before logind's answer";

  answer();
  settle();
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(mock.count("PowerOff answered"), 1);
  EXPECT_EQ(errors.str(), "");
}

TEST_F(LogindWaitingTest, ClosingMeanwhileNeitherWaitsForTheAnswerNorWrites) {
  bool answered = false;
  client->powerOff([&] { answered = true; });
  ASSERT_TRUE(runUntil(loop, [&] { return logindHasTheRequest(); }));
  client.reset();
  EXPECT_FALSE(answered) << "a client that is gone told an outcome";
  EXPECT_EQ(mock.count("PowerOff answered"), 0) << "closing waited for logind";
  EXPECT_FALSE(watch->armed()) << "a watch is left on a closed descriptor";
  EXPECT_FALSE(watch->stillOpen()) << "the connection outlived the client";
  EXPECT_EQ(errors.str(), "");
}

}  // namespace
}  // namespace kamdol::testing
