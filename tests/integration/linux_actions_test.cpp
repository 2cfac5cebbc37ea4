// LinuxActions, the SystemActions of Linux: each request goes where it should, and the
// program's instance writes its failures on standard error. The emptier is seen in the
// process table, as a child of this process.
#include "kamdol/actions/linux/linux_actions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "armed_watch.h"
#include "child_processes.h"
#include "kamdol/toolkit/null/null_backend.h"
#include "kamdol/toolkit/null/null_fd_watch.h"
#include "mock_logind.h"
#include "reported_lines.h"

namespace kamdol::testing {
namespace {

using actions::LinuxActions;
using toolkit::null::NullBackend;

using toolkit::Clock;
using namespace std::chrono_literals;

// One loop with three watches, as the window has: one for each bus, one for the emptier's pipe.
class LogindLinuxActionsTest : public MockLogindTest {
 protected:
  bool runBoth(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() >= deadline) {
        return false;
      }
      loop.runOnce(5ms);
    }
    return true;
  }
  std::ostringstream shown;  // the loop's backend has no window to show
  NullBackend loop{{}, shown};
  std::unique_ptr<testing::ArmedWatch> busWatch =
      std::make_unique<testing::ArmedWatch>(toolkit::null::makeFdWatch(loop));
  std::unique_ptr<testing::ArmedWatch> sessionWatch =
      std::make_unique<testing::ArmedWatch>(toolkit::null::makeFdWatch(loop));
  std::unique_ptr<testing::ArmedWatch> trashWatch =
      std::make_unique<testing::ArmedWatch>(toolkit::null::makeFdWatch(loop));
  ReportedLines errors;
};

TEST_F(LogindLinuxActionsTest, EmptiesInAChildThenSendsShutdownAndRestartToLogind) {
  TempDir dir;
  const std::string marker = dir / "emptied-by";
  LinuxActions actions(
      *busWatch, *sessionWatch, *trashWatch,
      [&](actions::TrashProgress& progress) {
        if (progress.location("/home/user/.local/share/Trash")) {
          progress.working(3);
          std::ofstream(marker) << ::getpid();
        }
      },
      5s, errors);

  bool done = false;
  const std::set<pid_t> before = childProcesses();
  actions.emptyTrash(nullptr, [&] { done = true; });
  EXPECT_FALSE(done) << "done ran inside emptyTrash";
  const pid_t child = newChild(before);
  ASSERT_TRUE(runBoth([&] { return done; }));
  std::ifstream in(marker);
  pid_t emptier = 0;
  in >> emptier;
  EXPECT_NE(emptier, 0);
  EXPECT_NE(emptier, ::getpid()) << "the emptier ran in the program's own process";
  EXPECT_EQ(emptier, child) << "the work ran elsewhere than in the child started for it";
  EXPECT_EQ(childProcesses(), before) << "the emptier that ended was not collected";
  EXPECT_FALSE(busWatch->armed()) << "emptying the trash touched the bus";

  actions.shutdown();
  ASSERT_TRUE(runBoth([&] { return mock.count("PowerOff True") == 1 && !busWatch->armed(); }));
  actions.restart();
  ASSERT_TRUE(runBoth([&] { return mock.count("Reboot True") == 1 && !busWatch->armed(); }));
  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_EQ(errors.str(), "");
}

// The shutdown sequence on an emptier stuck on a volume: its `done` makes the request,
// as the window does.
struct StallCase {
  const char* name;
  std::function<void(actions::TrashProgress&)> emptier;
  const char* reported;
};

void PrintTo(const StallCase& c, std::ostream* os) {
  *os << c.name;
}

class LogindLinuxActionsStallTest : public LogindLinuxActionsTest,
                                    public ::testing::WithParamInterface<StallCase> {};

TEST_P(LogindLinuxActionsStallTest, TheShutdownFollowsTheWatchdogTime) {
  const auto& c = GetParam();
  constexpr auto kStall = 300ms;
  LinuxActions actions(*busWatch, *sessionWatch, *trashWatch, c.emptier, kStall, errors);

  const auto start = Clock::now();
  Clock::time_point givenUpAt{};
  const std::set<pid_t> before = childProcesses();
  actions.emptyTrash(nullptr, [&] {
    givenUpAt = Clock::now();
    actions.shutdown();
  });
  const pid_t emptier = newChild(before);
  ASSERT_GT(emptier, 0);
  ASSERT_TRUE(runBoth([&] { return mock.count("PowerOff True") == 1; }));
  EXPECT_GE(givenUpAt - start, kStall);
  EXPECT_EQ(errors.str(), c.reported);
  EXPECT_TRUE(runBoth([&] { return ended(emptier); }, 2s)) << "the stuck emptier still runs";
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogindLinuxActionsStallTest,
    ::testing::Values(
        StallCase{"NeverReports", [](actions::TrashProgress&) { ::pause(); },
                  "kamdol: cannot empty trash: no progress for 300 ms, given up before the first "
                  "trash location\n"},
        StallCase{"StuckOnAVolume",
                  [](actions::TrashProgress& progress) {
                    if (progress.location("/home/user/.local/share/Trash")) {
                      progress.working(1000);
                    }
                    if (progress.location("/media/phone\nfake line")) {
                      ::pause();
                    }
                  },
                  "kamdol: cannot empty trash: /media/phone\\012fake line: no progress for 300 ms, "
                  "given up\n"},
        StallCase{"StuckAfterAWhile",
                  [](actions::TrashProgress& progress) {
                    if (!progress.location("/mnt/slow/.Trash-1000")) {
                      return;
                    }
                    for (int i = 0; i < 8; ++i) {
                      ::usleep(100'000);
                      progress.working(1);
                    }
                    ::pause();
                  },
                  "kamdol: cannot empty trash: /mnt/slow/.Trash-1000: no progress for 300 ms, "
                  "given up\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(LogindLinuxActionsTest, SteadyProgressIsNeverGivenUp) {
  LinuxActions actions(
      *busWatch, *sessionWatch, *trashWatch,
      [](actions::TrashProgress& progress) {
        progress.location("/home/user/.local/share/Trash");
        for (int i = 0; i < 10; ++i) {
          ::usleep(100'000);
          progress.working(1000);
        }
      },
      300ms, errors);
  const auto start = Clock::now();
  bool done = false;
  actions.emptyTrash(nullptr, [&] { done = true; });
  ASSERT_TRUE(runBoth([&] { return done; }));
  EXPECT_GE(Clock::now() - start, 1s) << "ended before the emptier did";
  EXPECT_EQ(errors.str(), "");
}

// The children of this process that `before` did not have and that still run, looked up
// at most every 20 ms: reading the process table takes long on a busy machine, and every
// child waits for the loop to answer it.
std::size_t runningChildren(const std::set<pid_t>& before) {
  static Clock::time_point last{};
  static std::size_t count = 0;
  if (Clock::now() - last >= 20ms) {
    count = 0;
    for (const pid_t child : childProcesses()) {
      count += before.count(child) == 0 && !ended(child) ? 1U : 0U;
    }
    last = Clock::now();
  }
  return count;
}

// Stuck locations cost one watchdog time together: the children run side by side, and one
// that has fallen quiet in a location leaves its place to the next, so every stuck
// location has been started, and the good one after them emptied, before the first is
// given up. Each location goes to one child only.
TEST_F(LogindLinuxActionsTest, StuckLocationsCostOneWatchdogTimeTogether) {
  TempDir dir;
  const std::string started = dir / "started";
  constexpr int kStuck = 12;
  std::vector<std::string> locations = {"/home/u/.local/share/Trash"};
  for (int i = 0; i < kStuck; ++i) {
    locations.push_back("/media/stuck-" + std::to_string(i));
  }
  locations.push_back("/media/good");
  const auto startedLines = [&] {
    std::ifstream in(started);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  };
  std::vector<std::string> seenAtFirstGivenUp;
  std::string reported;
  constexpr auto kStall = 4s;
  LinuxActions actions(
      *busWatch, *sessionWatch, *trashWatch,
      [&](actions::TrashProgress& progress) {
        for (const std::string& location : locations) {
          if (!progress.location(location)) {
            continue;
          }
          std::ofstream(started, std::ios::app) << location << '\n';
          if (location.starts_with("/media/stuck-")) {
            ::pause();  // stuck for good, as on a stalled volume
          }
        }
      },
      kStall,
      [&](std::string_view line) {
        if (reported.empty()) {
          seenAtFirstGivenUp = startedLines();
        }
        reported += std::string(line) + '\n';
      });
  const auto start = Clock::now();
  bool done = false;
  const std::set<pid_t> before = childProcesses();
  actions.emptyTrash(nullptr, [&] { done = true; });
  std::size_t most = 0;
  ASSERT_TRUE(runBoth(
      [&] {
        most = std::max(most, runningChildren(before));
        return done;
      },
      30s));
  EXPECT_GE(Clock::now() - start, kStall);
  std::sort(seenAtFirstGivenUp.begin(), seenAtFirstGivenUp.end());
  std::vector<std::string> everyLocation = locations;
  std::sort(everyLocation.begin(), everyLocation.end());
  EXPECT_EQ(seenAtFirstGivenUp, everyLocation)
      << "not every location was started before the first stuck one was given up";
  std::vector<std::string> startedAtAll = startedLines();
  std::sort(startedAtAll.begin(), startedAtAll.end());
  EXPECT_EQ(startedAtAll, everyLocation) << "a location went to two children, or to none";
  EXPECT_GT(most, actions::TrashChild::kWorking) << "the quiet children kept their places";
  EXPECT_LE(most, actions::TrashChild::kMostChildren);
  std::vector<std::string> lines;
  std::istringstream in(reported);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> expected;
  for (int i = 0; i < kStuck; ++i) {
    expected.push_back("cannot empty trash: /media/stuck-" + std::to_string(i) +
                       ": no progress for 4 s, given up");
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(lines, expected);
  // The stuck ones are killed; one not yet collected is a zombie, which runs no more.
  for (const pid_t child : childProcesses()) {
    EXPECT_TRUE(before.count(child) != 0 || ended(child)) << "emptier " << child << " still runs";
  }
}

// More stuck locations than children may run at once: never more than that many, and
// each stuck location still given up in the end. Within one watchdog time ten times
// kWorking children could fall quiet, well past the bound.
TEST_F(LogindLinuxActionsTest, NoMoreChildrenAtOnceThanTheBound) {
  constexpr std::size_t kStuck = actions::TrashChild::kMostChildren + 16;
  LinuxActions actions(
      *busWatch, *sessionWatch, *trashWatch,
      [](actions::TrashProgress& progress) {
        for (std::size_t i = 0; i < kStuck; ++i) {
          if (progress.location("/media/stuck-" + std::to_string(i))) {
            ::pause();
          }
        }
      },
      2s, errors);
  bool done = false;
  const std::set<pid_t> before = childProcesses();
  actions.emptyTrash(nullptr, [&] { done = true; });
  std::size_t most = 0;
  ASSERT_TRUE(runBoth(
      [&] {
        most = std::max(most, runningChildren(before));
        return done;
      },
      30s));
  EXPECT_LE(most, actions::TrashChild::kMostChildren);
  std::istringstream in(errors.str());
  std::size_t givenUp = 0;
  for (std::string line; std::getline(in, line);) {
    givenUp += line.ends_with(": no progress for 2 s, given up") ? 1U : 0U;
  }
  EXPECT_EQ(givenUp, kStuck) << errors.str();
}

// However the emptying goes, `done` comes by the total bound: a location whose calls keep
// coming back for ever (a listing that never ends) is given up there in one line, with
// what else was under way, while a location that ends before it is emptied to the end.
struct BoundCase {
  const char* name;
  std::vector<std::string> endless;  // each keeps working until killed
  std::string reported;
};

void PrintTo(const BoundCase& c, std::ostream* os) {
  *os << c.name;
}

class LogindLinuxActionsBoundTest : public LogindLinuxActionsTest,
                                    public ::testing::WithParamInterface<BoundCase> {};

TEST_P(LogindLinuxActionsBoundTest, DoneComesByTheTotalBound) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string emptied = dir / "emptied";
  constexpr auto kBound = 3s;
  LinuxActions actions(
      *busWatch, *sessionWatch, *trashWatch,
      [&](actions::TrashProgress& progress) {
        for (const char* location : {"/media/endless", "/media/long", "/media/other"}) {
          if (!progress.location(location)) {
            continue;
          }
          const bool endless =
              std::find(c.endless.begin(), c.endless.end(), location) != c.endless.end();
          // "long" takes half the bound, and is never quiet for the watchdog's time.
          for (int i = 0; endless || i < 15; ++i) {
            ::usleep(50'000);
            progress.working(static_cast<std::size_t>(i));
          }
          std::ofstream(emptied, std::ios::app) << location << '\n';
        }
      },
      1s, errors, kBound);
  const auto start = Clock::now();
  bool done = false;
  const std::set<pid_t> before = childProcesses();
  actions.emptyTrash(nullptr, [&] {
    done = true;
    actions.shutdown();
  });
  ASSERT_TRUE(runBoth([&] { return mock.count("PowerOff True") == 1; }, 20s));
  EXPECT_TRUE(done);
  if (!c.endless.empty()) {
    EXPECT_GE(Clock::now() - start, kBound);
  }
  EXPECT_EQ(errors.str(), c.reported);
  std::ifstream in(emptied);
  std::set<std::string> finished;
  for (std::string line; std::getline(in, line);) {
    finished.insert(line);
  }
  for (const char* location : {"/media/endless", "/media/long", "/media/other"}) {
    const bool endless = std::find(c.endless.begin(), c.endless.end(), location) != c.endless.end();
    EXPECT_EQ(finished.count(location), endless ? 0u : 1u) << location;
  }
  for (const pid_t child : childProcesses()) {
    EXPECT_TRUE(before.count(child) != 0 || ended(child)) << "emptier " << child << " still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogindLinuxActionsBoundTest,
    ::testing::Values(
        BoundCase{"NoneEndless", {}, ""},
        BoundCase{"OneEndless",
                  {"/media/endless"},
                  "kamdol: cannot empty trash: /media/endless: not done within 3 s, given "
                  "up\n"},
        BoundCase{"TwoEndless",
                  {"/media/endless", "/media/other"},
                  "kamdol: cannot empty trash: /media/endless: not done within 3 s, given up "
                  "with 1 more location under way\n"}),
    [](const auto& param) { return std::string(param.param.name); });

// A child that fails (its work throws, so it ends with status 1) leaves its location, and
// the next child goes on with the rest; one that fails before it is given any location
// is not followed by another, which would only fail the same way, over and over.
struct FailingCase {
  const char* name;
  bool failsAtOnce;
  std::vector<std::string> tried;
};

void PrintTo(const FailingCase& c, std::ostream* os) {
  *os << c.name;
}

class LogindLinuxActionsFailingTest : public LogindLinuxActionsTest,
                                      public ::testing::WithParamInterface<FailingCase> {};

TEST_P(LogindLinuxActionsFailingTest, EachFailingChildCostsOnlyItsLocation) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string tried = dir / "tried";
  LinuxActions actions(
      *busWatch, *sessionWatch, *trashWatch,
      [&](actions::TrashProgress& progress) {
        std::ofstream(tried, std::ios::app) << "started\n";
        if (c.failsAtOnce) {
          throw std::runtime_error("no memory");
        }
        for (const char* location : {"/media/a", "/media/b", "/media/c"}) {
          if (progress.location(location)) {
            std::ofstream(tried, std::ios::app) << location << '\n';
            throw std::runtime_error("no memory");
          }
        }
      },
      5s, errors);
  bool done = false;
  actions.emptyTrash(nullptr, [&] { done = true; });
  ASSERT_TRUE(runBoth([&] { return done; }));
  std::ifstream in(tried);
  std::vector<std::string> lines;
  int starts = 0;
  for (std::string line; std::getline(in, line);) {
    if (line == "started") {
      ++starts;
    } else {
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, c.tried);
  if (c.failsAtOnce) {
    EXPECT_EQ(starts, 1) << "a child that failed at once was followed by another";
  }
  EXPECT_EQ(errors.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, LogindLinuxActionsFailingTest,
    ::testing::Values(FailingCase{"AtOnce", true, {}},
                      FailingCase{"InEachLocation", false, {"/media/a", "/media/b", "/media/c"}}),
    [](const auto& param) { return std::string(param.param.name); });

// The same trash directory reached through two mounts is emptied by one child only.
TEST_F(LogindLinuxActionsTest, ADirectoryGoesToOneChildOnly) {
  TempDir dir;
  const std::string emptied = dir / "emptied";
  LinuxActions actions(
      *busWatch, *sessionWatch, *trashWatch,
      [&](actions::TrashProgress& progress) {
        for (const char* location : {"/media/a", "/media/b", "/media/c"}) {
          if (!progress.location(location)) {
            continue;
          }
          // /media/a and /media/c lead to the same directory.
          const bool same = location[7] != 'b';
          if (progress.directory(7, same ? 42 : 43)) {
            std::ofstream(emptied, std::ios::app) << location << '\n';
          }
          ::usleep(100'000);  // long enough for the next child to start beside this one
        }
      },
      5s, errors);
  bool done = false;
  actions.emptyTrash(nullptr, [&] { done = true; });
  ASSERT_TRUE(runBoth([&] { return done; }));
  std::ifstream in(emptied);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"/media/a", "/media/b"}));
  EXPECT_EQ(errors.str(), "");
}

// The child starts with nothing of the program's open but standard error and its pipe: no
// display connection, bus socket or inhibitor lock lives on in it.
TEST_F(LogindLinuxActionsTest, TheEmptierHoldsNoDescriptorOfTheProgram) {
  TempDir dir;
  const std::string seen = dir / "descriptors";
  const int held = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);  // not O_CLOEXEC
  ASSERT_GE(held, 0);
  LinuxActions actions(
      *busWatch, *sessionWatch, *trashWatch,
      [&](actions::TrashProgress&) {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
          names += entry.path().filename().string() + ' ';
        }
        std::ofstream(seen) << names;
      },
      5s, errors);
  bool done = false;
  actions.emptyTrash(nullptr, [&] { done = true; });
  ASSERT_TRUE(runBoth([&] { return done; }));
  std::ifstream in(seen);
  std::vector<int> open;
  for (int fd = 0; in >> fd;) {
    open.push_back(fd);
  }
  std::sort(open.begin(), open.end());
  // 0 to 2, the pipe as 3, and the listing's own descriptor.
  ::close(held);
  ASSERT_EQ(open.size(), 5u) << "the program held " << held << " among others";
  EXPECT_EQ(std::vector<int>(open.begin(), open.begin() + 4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(errors.str(), "");
}

TEST_F(LogindLinuxActionsTest, AbandoningKillsTheEmptierAndDropsDone) {
  LinuxActions actions(
      *busWatch, *sessionWatch, *trashWatch, [](actions::TrashProgress&) { ::pause(); }, 10s,
      errors);
  bool done = false;
  const std::set<pid_t> before = childProcesses();
  actions.emptyTrash(nullptr, [&] { done = true; });
  const pid_t emptier = newChild(before);
  ASSERT_GT(emptier, 0);
  runBoth([] { return false; }, 100ms);
  actions.abandonEmptying();
  EXPECT_TRUE(runBoth([&] { return ended(emptier); }, 1s)) << "the emptier still runs";
  runBoth([] { return false; }, 200ms);
  EXPECT_FALSE(done);
  EXPECT_FALSE(trashWatch->armed());
  EXPECT_EQ(errors.str(), "");
}

TEST_F(LogindLinuxActionsTest, DestroyingTheActionsKillsTheEmptier) {
  pid_t emptier = 0;
  {
    LinuxActions actions(
        *busWatch, *sessionWatch, *trashWatch, [](actions::TrashProgress&) { ::pause(); }, 10s,
        errors);
    const std::set<pid_t> before = childProcesses();
    actions.emptyTrash(nullptr, [] {});
    emptier = newChild(before);
    ASSERT_GT(emptier, 0);
  }
  EXPECT_TRUE(runBoth([&] { return ended(emptier); }, 1s)) << "the emptier outlived the program";
}

// Sends standard error to a file for as long as it lives.
class CapturedStandardError {
 public:
  explicit CapturedStandardError(const std::filesystem::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~CapturedStandardError() { restore(); }
  std::string text() {
    restore();
    std::ifstream in(file_);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      std::cerr.flush();
      std::fflush(stderr);
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }
  std::filesystem::path file_;
  int saved_ = -1;
};

TEST_F(LogindLinuxActionsTest, MadeForTheProgramWritesFailuresOnStandardError) {
  TempDir dir;
  ScopedSystemBus nowhere("unix:path=" + (dir / "absent"));
  const auto actions = actions::makeLinuxActions(*busWatch, *sessionWatch, *trashWatch, {});
  CapturedStandardError captured(dir / "stderr");

  bool done = false;
  actions->emptyTrash(nullptr, [&] { done = true; });  // no emptier given: nothing to do
  EXPECT_TRUE(runBoth([&] { return done; }));
  actions->restart();
  // The session bus is asked first, for a session manager; there is none.
  EXPECT_TRUE(runBoth([&] { return !sessionWatch->armed() && !busWatch->armed(); }));
  EXPECT_EQ(captured.text(),
            "kamdol: restart: cannot reach the system bus: No such file or directory\n");
}

}  // namespace
}  // namespace kamdol::testing
