#include "kamdol/actions/linux/trash_locations.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "kamdol/actions/linux/trash_emptier.h"
#include "trash_fixture.h"

namespace kamdol::actions::trash {
namespace {

using testing::ReportedLines;
using testing::TempDir;

struct HomeCase {
  const char* label;
  const char* xdgDataHome;
  const char* home;
  std::string trash;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const HomeCase& c, std::ostream* os) {
  *os << c.label;
}

class TrashHomePathTest : public ::testing::TestWithParam<HomeCase> {};

TEST_P(TrashHomePathTest, FollowsTheXdgBaseDirectoryRules) {
  EXPECT_EQ(homeTrashPath(GetParam().xdgDataHome, GetParam().home), GetParam().trash);
}

INSTANTIATE_TEST_SUITE_P(
    Environments, TrashHomePathTest,
    ::testing::Values(
        HomeCase{"xdgDataHome", "/data/u", "/home/u", "/data/u/Trash"},
        HomeCase{"xdgTrailingSlash", "/data/u/", "/home/u", "/data/u/Trash"},
        HomeCase{"xdgUnset", nullptr, "/home/u", "/home/u/.local/share/Trash"},
        HomeCase{"xdgEmpty", "", "/home/u", "/home/u/.local/share/Trash"},
        HomeCase{"xdgRelativeIsIgnored", "data", "/home/u", "/home/u/.local/share/Trash"},
        HomeCase{"homeTrailingSlash", nullptr, "/home/u/", "/home/u/.local/share/Trash"},
        HomeCase{"homeIsRoot", nullptr, "/", "/.local/share/Trash"},
        HomeCase{"homeRelative", nullptr, "home/u", ""}, HomeCase{"nothing", nullptr, nullptr, ""}),
    [](const ::testing::TestParamInfo<HomeCase>& p) { return p.param.label; });

// One volume's top directory, laid out by a case; every trash made there holds files/marker.
struct TopdirCase {
  const char* label;
  std::function<void(const TempDir& root, const std::string& top, uid_t uid)> layOut;
  uid_t uidOffset;                   // the environment's uid is the test runner's plus this
  std::vector<std::string> visited;  // below the top directory
  std::size_t lines;
  std::vector<std::string> emptied;  // trash directories whose marker must be gone
  std::vector<std::string> kept;     // trash directories whose marker must stay
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const TopdirCase& c, std::ostream* os) {
  *os << c.label;
}

void markedTrash(const std::string& trash) {
  testing::makeTrash(trash);
  testing::trashFile(trash, "marker");
}

std::string uidName(uid_t uid) {
  return std::to_string(uid);
}

class TrashTopdirTest : public ::testing::TestWithParam<TopdirCase> {};

TEST_P(TrashTopdirTest, UsesOnlyTrashDirectoriesThatPassTheChecks) {
  const TopdirCase& c = GetParam();
  const TempDir root;
  const std::string top = root / "volume";
  testing::makeDir(top);
  TrashEnvironment env;
  env.uid = getuid() + c.uidOffset;
  env.mountPoints = {top};
  c.layOut(root, top, env.uid);

  ReportedLines refused;
  std::vector<std::string> expected;
  for (const std::string& dir : c.visited) {
    expected.push_back(top + "/" + dir);
  }
  EXPECT_EQ(listTrashDirectories(env, refused.sink()), expected);
  EXPECT_EQ(refused.lines.size(), c.lines);

  ReportedLines lines;
  const EmptyResult result = emptyAllTrash(env, lines.sink());
  EXPECT_EQ(result.failed, c.lines);
  EXPECT_EQ(lines.lines, refused.lines);
  for (const std::string& trash : c.emptied) {
    EXPECT_FALSE(testing::exists(root / trash + "/files/marker")) << trash;
  }
  for (const std::string& trash : c.kept) {
    EXPECT_TRUE(testing::exists(root / trash + "/files/marker")) << trash;
  }
}

const uid_t kSameUser = 0;

INSTANTIATE_TEST_SUITE_P(
    Layouts, TrashTopdirTest,
    ::testing::Values(TopdirCase{"stickySharedTrash",
                                 [](const TempDir&, const std::string& top, uid_t uid) {
                                   testing::makeDir(top + "/.Trash", 01777);
                                   markedTrash(top + "/.Trash/" + uidName(uid));
                                 },
                                 kSameUser,
                                 {".Trash/" + uidName(getuid())},
                                 0,
                                 {"volume/.Trash/" + uidName(getuid())},
                                 {}},
                      TopdirCase{"sharedTrashNotSticky",
                                 [](const TempDir&, const std::string& top, uid_t uid) {
                                   testing::makeDir(top + "/.Trash", 0777);
                                   markedTrash(top + "/.Trash/" + uidName(uid));
                                 },
                                 kSameUser,
                                 {},
                                 1,
                                 {},
                                 {"volume/.Trash/" + uidName(getuid())}},
                      TopdirCase{"sharedTrashIsALink",
                                 [](const TempDir& root, const std::string& top, uid_t uid) {
                                   testing::makeDir(root / "elsewhere", 01777);
                                   markedTrash(root / "elsewhere/" + uidName(uid));
                                   testing::makeLink(root / "elsewhere", top + "/.Trash");
                                 },
                                 kSameUser,
                                 {},
                                 1,
                                 {},
                                 {"elsewhere/" + uidName(getuid())}},
                      TopdirCase{"sharedTrashIsAFile",
                                 [](const TempDir&, const std::string& top, uid_t) {
                                   testing::writeFile(top + "/.Trash");
                                 },
                                 kSameUser,
                                 {},
                                 1,
                                 {},
                                 {}},
                      TopdirCase{"ownDirectoryInSharedTrashIsALink",
                                 [](const TempDir& root, const std::string& top, uid_t uid) {
                                   testing::makeDir(top + "/.Trash", 01777);
                                   markedTrash(root / "mine");
                                   testing::makeLink(root / "mine",
                                                     top + "/.Trash/" + uidName(uid));
                                 },
                                 kSameUser,
                                 {},
                                 1,
                                 {},
                                 {"mine"}},
                      // .Trash is open to all: anyone can make a directory there under another's
                      // uid.
                      TopdirCase{"ownDirectoryInSharedTrashOwnedBySomeoneElse",
                                 [](const TempDir&, const std::string& top, uid_t uid) {
                                   testing::makeDir(top + "/.Trash", 01777);
                                   markedTrash(top + "/.Trash/" + uidName(uid));
                                 },
                                 4242,
                                 {},
                                 1,
                                 {},
                                 {"volume/.Trash/" + uidName(getuid() + 4242)}},
                      TopdirCase{"ownDirectoryInSharedTrashIsAFile",
                                 [](const TempDir&, const std::string& top, uid_t uid) {
                                   testing::makeDir(top + "/.Trash", 01777);
                                   testing::writeFile(top + "/.Trash/" + uidName(uid));
                                 },
                                 kSameUser,
                                 {},
                                 1,
                                 {},
                                 {}},
                      TopdirCase{"sharedTrashWithoutOwnDirectory",
                                 [](const TempDir&, const std::string& top, uid_t) {
                                   testing::makeDir(top + "/.Trash", 01777);
                                 },
                                 kSameUser,
                                 {},
                                 0,
                                 {},
                                 {}},
                      TopdirCase{"privateTrash",
                                 [](const TempDir&, const std::string& top, uid_t uid) {
                                   markedTrash(top + "/.Trash-" + uidName(uid));
                                 },
                                 kSameUser,
                                 {".Trash-" + uidName(getuid())},
                                 0,
                                 {"volume/.Trash-" + uidName(getuid())},
                                 {}},
                      TopdirCase{"privateTrashIsALink",
                                 [](const TempDir& root, const std::string& top, uid_t uid) {
                                   markedTrash(root / "mine");
                                   testing::makeLink(root / "mine",
                                                     top + "/.Trash-" + uidName(uid));
                                 },
                                 kSameUser,
                                 {},
                                 1,
                                 {},
                                 {"mine"}},
                      // The directory belongs to the test runner, the environment's user is
                      // another.
                      TopdirCase{"privateTrashOwnedBySomeoneElse",
                                 [](const TempDir&, const std::string& top, uid_t uid) {
                                   markedTrash(top + "/.Trash-" + uidName(uid));
                                 },
                                 4242,
                                 {},
                                 1,
                                 {},
                                 {"volume/.Trash-" + uidName(getuid() + 4242)}},
                      TopdirCase{"bothKinds",
                                 [](const TempDir&, const std::string& top, uid_t uid) {
                                   testing::makeDir(top + "/.Trash", 01777);
                                   markedTrash(top + "/.Trash/" + uidName(uid));
                                   markedTrash(top + "/.Trash-" + uidName(uid));
                                 },
                                 kSameUser,
                                 {".Trash/" + uidName(getuid()), ".Trash-" + uidName(getuid())},
                                 0,
                                 {"volume/.Trash/" + uidName(getuid()),
                                  "volume/.Trash-" + uidName(getuid())},
                                 {}},
                      TopdirCase{"anotherUsersTrashIsNotLookedAt",
                                 [](const TempDir&, const std::string& top, uid_t uid) {
                                   testing::makeDir(top + "/.Trash", 01777);
                                   markedTrash(top + "/.Trash/" + uidName(uid + 1));
                                   markedTrash(top + "/.Trash-" + uidName(uid + 1));
                                 },
                                 kSameUser,
                                 {},
                                 0,
                                 {},
                                 {"volume/.Trash/" + uidName(getuid() + 1),
                                  "volume/.Trash-" + uidName(getuid() + 1)}}),
    [](const ::testing::TestParamInfo<TopdirCase>& p) { return p.param.label; });

// The home trash as a root started with a user's HOME finds it (sudo -E), and as that user
// finds it. Every case lays out a home at {root}/home, with a marked trash somewhere that
// the home trash path leads to; "the user" is nobody, and root's directories are made by
// the test run as root.
struct HomeCheckCase {
  const char* label;
  // Lays out below `root`; `user` is the other user's uid.
  std::function<void(const std::string& root, uid_t user)> layOut;
  const char* xdgDataHome;  // below {root}; null for HOME's default
  bool runAsTheUser;        // emptied as nobody rather than as root
  const char* marker;       // below {root}: the trashed file that is emptied or must stay
  bool emptied;
  const char* refusedPath;  // below {root}: what the one line names; null for no line
  const char* reason;
};

void PrintTo(const HomeCheckCase& c, std::ostream* os) {
  *os << c.label;
}

void own(const std::string& path, uid_t uid) {
  ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
}

// {root}/home/.local/share as the plain directories of root's.
void rootsShare(const std::string& root) {
  testing::makeDir(root + "/home/.local");
  testing::makeDir(root + "/home/.local/share");
}

class TrashHomeCheckTest : public ::testing::TestWithParam<HomeCheckCase> {};

TEST_P(TrashHomeCheckTest, UsesTheHomeTrashOnlyWhenItsWayIsTheUsersOrRoots) {
  const HomeCheckCase& c = GetParam();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to lay out another user's links and directories";
  }
  const TempDir dir;
  const std::string root = dir.path();
  testing::setMode(root, 0755);  // for the case run as the user
  testing::makeDir(root + "/home");
  c.layOut(root, testing::kNobody);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  const std::string marker = root + "/" + c.marker;
  ASSERT_TRUE(testing::exists(marker));

  const int status = [&] {
    const auto check = [&] {
      TrashEnvironment env;
      env.uid = getuid();
      env.home = root + "/home";
      const std::string xdg = c.xdgDataHome ? root + "/" + c.xdgDataHome : std::string();
      env.homeTrash = homeTrashPath(c.xdgDataHome ? xdg.c_str() : nullptr, env.home.c_str());
      ReportedLines lines;
      emptyAllTrash(env, lines.sink());
      std::vector<std::string> expected;
      if (c.refusedPath != nullptr) {
        expected.push_back("kamdol: cannot empty trash: " + root + "/" + c.refusedPath + ": " +
                           c.reason);
      }
      bool ok = testing::childCheck(lines.lines == expected,
                                    lines.lines.empty() ? "no line" : lines.lines[0]);
      return testing::childCheck(testing::exists(marker) != c.emptied, "the marker") && ok ? 0 : 1;
    };
    return c.runAsTheUser ? testing::runAsNobody(check) : check();
  }();
  EXPECT_EQ(status, 0);
}

constexpr const char* kOthersLink = "is a symbolic link of another user's, not followed";
constexpr const char* kOthersDir = "is owned by another user, not used";

INSTANTIATE_TEST_SUITE_P(
    Layouts, TrashHomeCheckTest,
    ::testing::Values(
        HomeCheckCase{"shareIsTheUsersLinkToRoots",
                      [](const std::string& root, uid_t user) {
                        testing::makeDir(root + "/roots");
                        markedTrash(root + "/roots/Trash");
                        testing::makeDir(root + "/home/.local");
                        testing::makeLink(root + "/roots", root + "/home/.local/share");
                        own(root + "/home/.local/share", user);
                      },
                      nullptr, false, "roots/Trash/files/marker", false, "home/.local/share",
                      kOthersLink},
        HomeCheckCase{"trashIsTheUsersLinkToRoots",
                      [](const std::string& root, uid_t user) {
                        markedTrash(root + "/roots-trash");
                        rootsShare(root);
                        testing::makeLink(root + "/roots-trash", root + "/home/.local/share/Trash");
                        own(root + "/home/.local/share/Trash", user);
                      },
                      nullptr, false, "roots-trash/files/marker", false, "home/.local/share/Trash",
                      kOthersLink},
        HomeCheckCase{"aDirectoryOnTheWayIsTheUsers",
                      [](const std::string& root, uid_t user) {
                        rootsShare(root);
                        markedTrash(root + "/home/.local/share/Trash");
                        own(root + "/home/.local", user);
                      },
                      nullptr, false, "home/.local/share/Trash/files/marker", false, "home/.local",
                      kOthersDir},
        HomeCheckCase{"theTrashIsTheUsers",
                      [](const std::string& root, uid_t user) {
                        rootsShare(root);
                        markedTrash(root + "/home/.local/share/Trash");
                        own(root + "/home/.local/share/Trash", user);
                      },
                      nullptr, false, "home/.local/share/Trash/files/marker", false,
                      "home/.local/share/Trash", kOthersDir},
        HomeCheckCase{"filesIsTheUsers",
                      [](const std::string& root, uid_t user) {
                        rootsShare(root);
                        markedTrash(root + "/home/.local/share/Trash");
                        own(root + "/home/.local/share/Trash/files", user);
                      },
                      nullptr, false, "home/.local/share/Trash/files/marker", false,
                      "home/.local/share/Trash/files", "is owned by another user, left in place"},
        HomeCheckCase{"xdgDataHomeOutsideTheHomeOnTheUsersDirectory",
                      [](const std::string& root, uid_t user) {
                        testing::makeDir(root + "/data");
                        markedTrash(root + "/data/Trash");
                        own(root + "/data", user);
                      },
                      "data", false, "data/Trash/files/marker", false, "data", kOthersDir},
        HomeCheckCase{"theHomeItselfIsTheUsers",
                      [](const std::string& root, uid_t user) {
                        rootsShare(root);
                        markedTrash(root + "/home/.local/share/Trash");
                        own(root + "/home", user);
                      },
                      nullptr, false, "home/.local/share/Trash/files/marker", true, nullptr,
                      nullptr},
        HomeCheckCase{"rootsOwnLinksAreFollowed",
                      [](const std::string& root, uid_t) {
                        testing::makeDir(root + "/elsewhere");
                        testing::makeDir(root + "/elsewhere/share");
                        markedTrash(root + "/elsewhere/share/Trash");
                        testing::makeDir(root + "/home/.local");
                        testing::makeLink("../../elsewhere/./share", root + "/home/.local/share");
                      },
                      nullptr, false, "elsewhere/share/Trash/files/marker", true, nullptr, nullptr},
        HomeCheckCase{"aUsersOwnLinkToAnotherDisk",
                      [](const std::string& root, uid_t user) {
                        testing::makeDir(root + "/disk");
                        testing::makeDir(root + "/disk/share");
                        markedTrash(root + "/disk/share/Trash");
                        testing::makeDir(root + "/home/.local");
                        testing::makeLink(root + "/disk/share", root + "/home/.local/share");
                        testing::giveToNobody(root + "/home");
                        testing::giveToNobody(root + "/disk/share");
                        (void)user;
                      },
                      nullptr, true, "disk/share/Trash/files/marker", true, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<HomeCheckCase>& p) { return p.param.label; });

// A user exchanging two names in a directory of theirs as fast as the machine lets them,
// in a child process that has become that user, until the test is done with it.
class NameSwapper {
 public:
  NameSwapper(const std::string& dir, const char* a, const char* b, uid_t user) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
      return;
    }
    std::cout.flush();
    std::cerr.flush();
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0 || setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) {
        _exit(1);
      }
      for (bool told = false;; told = true) {
        if (renameat2(fd, a, fd, b, RENAME_EXCHANGE) != 0) {
          _exit(1);  // the file system cannot exchange names: the pipe closes unwritten
        }
        if (!told) {
          (void)!write(ready[1], "s", 1);
          close(ready[1]);
        }
      }
    }
    close(ready[1]);
    char c = 0;
    swapping_ = pid_ > 0 && read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;
  ~NameSwapper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
  // True once the first exchange is made: the swapping goes on from there.
  bool swapping() const { return swapping_; }

 private:
  pid_t pid_ = -1;
  bool swapping_ = false;
};

// Root runs the emptier with a user's HOME, while that user exchanges a name on the way to
// the home trash ({home}/.local, root's) with a link of their own leading to another
// root-owned tree shaped like a trash. Whatever the moment of each exchange, that tree is
// never touched: what is checked on the way (an owner, a link's target) is what is used.
struct SwapCase {
  const char* label;
  // Lays out {root}/home/.local as root's, leading to {root}/roots/share/Trash.
  std::function<void(const std::string& root)> layOut;
};

void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.label;
}

class TrashHomeSwapTest : public ::testing::TestWithParam<SwapCase> {};

constexpr int kSwapRuns = 200;

TEST_P(TrashHomeSwapTest, AUsersLinkSwappedInNeverLeadsOutOfTheTrash) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to lay out root's and another user's names";
  }
  const TempDir dir;
  const std::string root = dir.path();
  testing::setMode(root, 0755);
  testing::makeDir(root + "/home");
  testing::makeDir(root + "/roots");
  testing::makeDir(root + "/roots/share");
  markedTrash(root + "/roots/share/Trash");
  testing::makeDir(root + "/victim");
  testing::makeDir(root + "/victim/share");
  markedTrash(root + "/victim/share/Trash");
  GetParam().layOut(root);
  testing::makeLink(root + "/victim", root + "/home/.evil");
  own(root + "/home/.evil", testing::kNobody);
  own(root + "/home", testing::kNobody);
  if (::testing::Test::HasFatalFailure()) {
    return;
  }
  const std::string victimFiles = root + "/victim/share/Trash/files";
  const std::string victimInfo = root + "/victim/share/Trash/info";
  const std::vector<std::string> victimHolds = {"marker"};
  const std::vector<std::string> victimInfoHolds = {"marker.trashinfo"};

  TrashEnvironment env;
  env.uid = 0;
  env.home = root + "/home";
  env.homeTrash = env.home + "/.local/share/Trash";

  const NameSwapper swapper(env.home, ".local", ".evil", testing::kNobody);
  if (!swapper.swapping()) {
    GTEST_SKIP() << "this file system cannot exchange two names (renameat2)";
  }
  int touched = 0;
  int emptied = 0;
  int refused = 0;
  for (int run = 0; run < kSwapRuns; ++run) {
    if (!testing::exists(root + "/roots/share/Trash/files/marker")) {
      testing::trashFile(root + "/roots/share/Trash", "marker");
    }
    ReportedLines lines;
    emptyAllTrash(env, lines.sink());
    refused += lines.lines.empty() ? 0 : 1;
    emptied += testing::exists(root + "/roots/share/Trash/files/marker") ? 0 : 1;
    if (testing::entriesOf(victimFiles) != victimHolds ||
        testing::entriesOf(victimInfo) != victimInfoHolds) {
      ++touched;
      for (const std::string& name : testing::entriesOf(victimFiles)) {
        ASSERT_EQ(unlinkat(AT_FDCWD, (victimFiles + "/" + name).c_str(), 0), 0);
      }
      for (const std::string& name : testing::entriesOf(victimInfo)) {
        ASSERT_EQ(unlinkat(AT_FDCWD, (victimInfo + "/" + name).c_str(), 0), 0);
      }
      testing::trashFile(root + "/victim/share/Trash", "marker");
    }
  }
  EXPECT_EQ(touched, 0) << "of " << kSwapRuns << " runs touched the tree outside the trash";
  std::cout << "of " << kSwapRuns << " runs: " << emptied << " emptied the trash, " << refused
            << " refused a name\n";
}

INSTANTIATE_TEST_SUITE_P(Layouts, TrashHomeSwapTest,
                         ::testing::Values(SwapCase{"rootsLink",
                                                    [](const std::string& root) {
                                                      testing::makeLink(root + "/roots",
                                                                        root + "/home/.local");
                                                    }},
                                           SwapCase{"rootsDirectory",
                                                    [](const std::string& root) {
                                                      testing::makeDir(root + "/home/.local");
                                                      testing::makeLink(
                                                          root + "/roots/share",
                                                          root + "/home/.local/share");
                                                    }}),
                         [](const ::testing::TestParamInfo<SwapCase>& p) { return p.param.label; });

TEST(TrashLocationsTest, EachDirectoryIsVisitedOnceHoweverItIsReached) {
  const TempDir root;
  const std::string top = root / "volume";
  testing::makeDir(top);
  const std::string privateTrash = top + "/.Trash-" + uidName(getuid());
  markedTrash(privateTrash);
  testing::makeLink(top, root / "same-volume");

  TrashEnvironment env;
  env.uid = getuid();
  env.homeTrash = root / "same-volume/.Trash-" + uidName(getuid());
  env.mountPoints = {top, top, root / "same-volume"};
  ReportedLines lines;
  EXPECT_EQ(listTrashDirectories(env, lines.sink()), std::vector<std::string>{env.homeTrash});
  EXPECT_TRUE(lines.lines.empty());
}

TEST(TrashLocationsTest, WhatIsAbsentOrNoDirectoryIsNoFailure) {
  const TempDir root;
  testing::writeFile(root / "file-mount");
  TrashEnvironment env;
  env.uid = getuid();
  env.homeTrash = root / "no-such-home/.local/share/Trash";
  env.mountPoints = {root / "no-such-volume", root / "file-mount", root.path()};
  ReportedLines lines;
  EXPECT_TRUE(listTrashDirectories(env, lines.sink()).empty());
  EXPECT_TRUE(lines.lines.empty());
}

TEST(TrashLocationsTest, TheHomeTrashComesFirstAndMayBeReachedThroughALink) {
  const TempDir root;
  markedTrash(root / "real-trash");
  testing::makeDir(root / "volume");
  markedTrash(root / "volume/.Trash-" + uidName(getuid()));
  testing::makeDir(root / "share");
  testing::makeLink(root / "real-trash", root / "share/Trash");

  TrashEnvironment env;
  env.uid = getuid();
  env.homeTrash = root / "share/Trash";
  env.mountPoints = {root / "volume"};
  ReportedLines lines;
  const std::vector<std::string> expected = {root / "share/Trash",
                                             root / "volume/.Trash-" + uidName(getuid())};
  EXPECT_EQ(listTrashDirectories(env, lines.sink()), expected);
  emptyAllTrash(env, lines.sink());
  EXPECT_FALSE(testing::exists(root / "real-trash/files/marker"));
  EXPECT_TRUE(lines.lines.empty());
}

// Each location is announced before it is looked at: a trash that the announcement itself
// lays out must be found and emptied.
TEST(TrashProgressTest, EachLocationIsToldBeforeItIsLookedAt) {
  const TempDir root;
  testing::makeDir(root / "volume");
  testing::makeDir(root / "other-volume");
  TrashEnvironment env;
  env.uid = getuid();
  env.homeTrash = root / "home-trash";
  env.mountPoints = {root / "volume", root / "other-volume"};
  const std::string volumeTrash = root / "volume/.Trash-" + uidName(getuid());

  std::vector<std::string> told;
  Progress progress;
  progress.location = [&](const std::string& path) {
    told.push_back(path);
    if (path == env.homeTrash) {
      markedTrash(env.homeTrash);
    } else if (path == root / "volume") {
      markedTrash(volumeTrash);
    }
    return true;
  };
  ReportedLines lines;
  const EmptyResult result = emptyAllTrash(env, lines.sink(), progress);

  EXPECT_EQ(told,
            (std::vector<std::string>{env.homeTrash, root / "volume", root / "other-volume"}));
  EXPECT_FALSE(testing::exists(env.homeTrash + "/files/marker"));
  EXPECT_FALSE(testing::exists(volumeTrash + "/files/marker"));
  EXPECT_EQ(result.removed, 4u);
  EXPECT_TRUE(lines.lines.empty());
}

TEST(TrashProgressTest, ALocationToldFalseIsLeftOut) {
  const TempDir root;
  TrashEnvironment env;
  env.uid = getuid();
  env.homeTrash = root / "home-trash";
  env.mountPoints = {root / "volume", root / "other-volume"};
  markedTrash(env.homeTrash);
  for (const char* volume : {"volume", "other-volume"}) {
    testing::makeDir(root / volume);
    markedTrash(root / volume + "/.Trash-" + uidName(getuid()));
  }
  Progress progress;
  progress.location = [&](const std::string& path) { return path != root / "volume"; };
  ReportedLines lines;
  emptyAllTrash(env, lines.sink(), progress);
  EXPECT_FALSE(testing::exists(env.homeTrash + "/files/marker"));
  EXPECT_TRUE(testing::exists(root / "volume/.Trash-" + uidName(getuid()) + "/files/marker"));
  EXPECT_FALSE(
      testing::exists(root / "other-volume/.Trash-" + uidName(getuid()) + "/files/marker"));
  EXPECT_TRUE(lines.lines.empty());
}

// Each tell, and the first location, take longer than the interval here: every
// file-system call then finds the interval passed and tells, so the tells follow the calls
// one by one, whether they removed something or not, and never wait for a number of
// removals.
class SlowToTell {
 public:
  Progress progress() {
    Progress p;
    p.location = [this](const std::string&) {
      if (!started_) {
        started_ = true;
        pause();
      }
      return true;
    };
    p.working = [this](std::size_t removed) {
      told_.push_back(removed);
      pause();
    };
    return p;
  }
  const std::vector<std::size_t>& told() const { return told_; }

 private:
  static void pause() {
    std::this_thread::sleep_for(kProgressInterval + std::chrono::milliseconds(10));
  }
  bool started_ = false;
  std::vector<std::size_t> told_;
};

TEST(TrashProgressTest, ToldWhileCallsComeBackAndCountedOverEveryTrash) {
  const TempDir root;
  testing::makeDir(root / "volume");
  TrashEnvironment env;
  env.uid = getuid();
  env.homeTrash = root / "home-trash";
  env.mountPoints = {root / "volume"};
  const std::string volumeTrash = root / "volume/.Trash-" + uidName(getuid());
  testing::makeTrash(env.homeTrash);
  testing::makeTrash(volumeTrash);
  testing::trashFile(env.homeTrash, "file");
  testing::trashFile(volumeTrash, "file");

  SlowToTell teller;
  ReportedLines lines;
  const EmptyResult result = emptyAllTrash(env, lines.sink(), teller.progress());

  ASSERT_EQ(result.removed, 4u);
  EXPECT_TRUE(lines.lines.empty());
  EXPECT_GE(teller.told().size(), 4u) << "at least once per removal";
  EXPECT_TRUE(std::is_sorted(teller.told().begin(), teller.told().end()));
  ASSERT_FALSE(teller.told().empty());
  EXPECT_EQ(teller.told().back(), 4u) << "the volume's count goes on from the home trash's";
}

TEST(TrashProgressTest, CallsThatFailAreProgressToo) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to make entries the emptier's user cannot remove";
  }
  const TempDir root;
  const std::string trash = root / "Trash";
  testing::makeTrash(trash);
  testing::makeDir(trash + "/files/roots");
  for (int i = 0; i < 3; ++i) {
    testing::writeFile(trash + "/files/roots/stuck-" + std::to_string(i));
  }
  testing::writeInfo(trash, "roots");
  testing::giveToNobody(root.path());
  ASSERT_EQ(lchown((trash + "/files/roots").c_str(), 0, 0), 0);

  const int status = testing::runAsNobody([&] {
    TrashEnvironment env;
    env.uid = getuid();
    env.homeTrash = trash;
    SlowToTell teller;
    ReportedLines lines;
    const EmptyResult result = emptyAllTrash(env, lines.sink(), teller.progress());
    bool ok = testing::childCheck(result.removed == 0, "nothing removed");
    ok = testing::childCheck(result.failed == 3, "three entries stay") && ok;
    ok = testing::childCheck(lines.lines.size() == 1, "one line") && ok;
    return testing::childCheck(teller.told().size() >= 3, "told for every failed call") && ok ? 0
                                                                                              : 1;
  });
  EXPECT_EQ(status, 0);
}

// Volumes mounted read-only, made in a private mount namespace of a child: one with a full
// trash, where the first removal says what every other would, and one with an empty
// trash, where nothing needs saying; the volume after them is emptied.
TEST(TrashVolumeTest, AReadOnlyVolumeIsOneLineAndTheNextIsEmptied) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting needs root";
  }
  const TempDir root;
  const std::string uid = uidName(getuid());
  for (const char* volume : {"full", "empty", "writable"}) {
    testing::makeDir(root / volume);
  }
  const int status = testing::runInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      std::perror("child: private mount namespace");
      return testing::kChildSkipped;
    }
    for (const char* volume : {"full", "empty"}) {
      const std::string top = root / volume;
      if (mount("kamdol-test", top.c_str(), "tmpfs", 0, "size=1m") != 0) {
        std::perror("child: mount");
        return testing::kChildSkipped;
      }
      testing::makeTrash(top + "/.Trash-" + uid);
    }
    for (int i = 0; i < 50; ++i) {
      testing::trashFile(root / "full/.Trash-" + uid, "file-" + std::to_string(i));
    }
    for (const char* volume : {"full", "empty"}) {
      if (mount(nullptr, (root / volume).c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        std::perror("child: remount read-only");
        return testing::kChildSkipped;
      }
    }
    markedTrash(root / "writable/.Trash-" + uid);

    TrashEnvironment env;
    env.uid = getuid();
    env.mountPoints = {root / "full", root / "empty", root / "writable"};
    ReportedLines lines;
    const EmptyResult result = emptyAllTrash(env, lines.sink());
    const std::vector<std::string> expected = {"kamdol: cannot empty trash: " + root / "full" +
                                               ": Read-only file system, trash left as it is"};
    bool ok = testing::childCheck(lines.lines == expected,
                                  lines.lines.empty() ? "no line" : lines.lines[0]);
    ok = testing::childCheck(result.failed == 1, "one failure") && ok;
    ok =
        testing::childCheck(testing::entriesOf(root / "full/.Trash-" + uid + "/files").size() == 50,
                            "the read-only trash as it was") &&
        ok;
    return testing::childCheck(!testing::exists(root / "writable/.Trash-" + uid + "/files/marker"),
                               "the writable volume emptied") &&
                   ok
               ? 0
               : 1;
  });
  if (status == testing::kChildSkipped) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  EXPECT_EQ(status, 0);
}

// The mount table is read by name, and by the time a volume is looked at its name may
// lead elsewhere: the volume unmounted, and the name made a link by whoever owns the
// directory holding it (a user's own FUSE mount in their home). A volume whose top
// directory is not the root of the mount the table listed is passed over without a word;
// a volume still there is used. Made in a private mount namespace of a child.
TEST(TrashVolumeTest, ANameNoLongerLeadingToTheListedMountIsPassedOver) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting needs root";
  }
  const TempDir root;
  const std::string uid = uidName(getuid());
  const std::string top = root / "volume";
  testing::makeDir(top);
  testing::makeDir(root / "elsewhere");
  markedTrash(root / "elsewhere/.Trash-" + uid);
  const int status = testing::runInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("kamdol-test", top.c_str(), "tmpfs", 0, "size=1m") != 0) {
      std::perror("child: private mount namespace");
      return testing::kChildSkipped;
    }
    markedTrash(top + "/.Trash-" + uid);
    std::ifstream mountinfo("/proc/self/mountinfo");
    std::vector<MountPoint> listed;
    for (const MountPoint& volume : readVolumes(mountinfo)) {
      if (volume.path == top) {
        listed.push_back(volume);
      }
    }
    bool ok = testing::childCheck(listed.size() == 1 && listed[0].mountId != 0, "listed once");
    TrashEnvironment env;
    env.uid = getuid();
    env.mountPoints = listed;
    ReportedLines lines;
    ok = testing::childCheck(listTrashDirectories(env, lines.sink()) ==
                                 std::vector<std::string>{top + "/.Trash-" + uid},
                             "the mounted volume's trash is used") &&
         ok;
    // The same table entry, once the name leads elsewhere.
    if (umount(top.c_str()) != 0 || rmdir(top.c_str()) != 0 ||
        symlink((root / "elsewhere").c_str(), top.c_str()) != 0) {
      std::perror("child: replacing the mount point");
      return 1;
    }
    emptyAllTrash(env, lines.sink());
    ok = testing::childCheck(lines.lines.empty(), lines.str()) && ok;
    return testing::childCheck(testing::exists(root / "elsewhere/.Trash-" + uid + "/files/marker"),
                               "the trash the name now leads to stays") &&
                   ok
               ? 0
               : 1;
  });
  if (status == testing::kChildSkipped) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  EXPECT_EQ(status, 0);
}

// A directory that is no mount root, named with the id of the mount it is on: the table
// listed a mount whose root this is not.
TEST(TrashLocationsTest, ADirectoryThatIsNotTheListedMountsRootIsPassedOver) {
  const TempDir root;
  const std::string top = root / "volume";
  testing::makeDir(top);
  markedTrash(top + "/.Trash-" + uidName(getuid()));
  struct statx stx {};
  ASSERT_EQ(statx(AT_FDCWD, top.c_str(), 0, STATX_MNT_ID, &stx), 0);
  if ((stx.stx_mask & STATX_MNT_ID) == 0) {
    GTEST_SKIP() << "this kernel tells no mount ids";
  }
  TrashEnvironment env;
  env.uid = getuid();
  env.mountPoints = {MountPoint(top, stx.stx_mnt_id)};
  ReportedLines lines;
  EXPECT_TRUE(listTrashDirectories(env, lines.sink()).empty());
  EXPECT_TRUE(lines.lines.empty()) << lines.str();
  env.mountPoints = {top};
  EXPECT_EQ(listTrashDirectories(env, lines.sink()),
            std::vector<std::string>{top + "/.Trash-" + uidName(getuid())})
      << "without a mount id the directory is taken as it is";
}

// A trash directory of a volume that is itself a mount, here a bind mount of a directory
// of the same filesystem, made in a private mount namespace of a child.
struct MountedTrashCase {
  const char* label;
  const char* mountPoint;  // below the volume's top; {uid} stands for the user's uid
  // Lays out the directory mounted there, below `source`, with a marked trash somewhere.
  std::function<void(const std::string& source, const std::string& uid)> layOut;
  const char* marker;  // below `source`: the marker that must stay
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MountedTrashCase& c, std::ostream* os) {
  *os << c.label;
}

std::string withUid(std::string text, const std::string& uid) {
  const std::string tag = "{uid}";
  for (std::size_t at = text.find(tag); at != std::string::npos; at = text.find(tag)) {
    text.replace(at, tag.size(), uid);
  }
  return text;
}

class TrashMountedLocationTest : public ::testing::TestWithParam<MountedTrashCase> {};

TEST_P(TrashMountedLocationTest, IsNotUsed) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting needs root";
  }
  const MountedTrashCase& c = GetParam();
  const TempDir root;
  const std::string top = root / "volume";
  const std::string source = root / "elsewhere";
  const std::string uid = uidName(getuid());
  testing::makeDir(top);
  testing::makeDir(top + "/.Trash", 01777);
  testing::makeDir(top + "/.Trash/" + uid, 0700);
  testing::makeDir(top + "/.Trash-" + uid, 0700);
  testing::makeDir(source, 01777);
  c.layOut(source, uid);
  const std::string mountPoint = top + "/" + withUid(c.mountPoint, uid);

  const int status = testing::runInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(source.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      std::perror("child: bind mount");
      return testing::kChildSkipped;
    }
    TrashEnvironment env;
    env.uid = getuid();
    env.mountPoints = {top};
    ReportedLines lines;
    const EmptyResult result = emptyAllTrash(env, lines.sink());
    const std::string expected =
        "kamdol: cannot empty trash: " + mountPoint + ": is a mount point, not used";
    bool ok = testing::childCheck(result.failed == 1, "one failure");
    ok = testing::childCheck(lines.lines == std::vector<std::string>{expected},
                             lines.lines.empty() ? "no line" : lines.lines[0]) &&
         ok;
    return ok ? 0 : 1;
  });
  if (status == testing::kChildSkipped) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(testing::exists(source + "/" + withUid(c.marker, uid)));
}

INSTANTIATE_TEST_SUITE_P(
    Locations, TrashMountedLocationTest,
    ::testing::Values(MountedTrashCase{"sharedTrash", ".Trash",
                                       [](const std::string& source, const std::string& uid) {
                                         markedTrash(source + "/" + uid);
                                       },
                                       "{uid}/files/marker"},
                      MountedTrashCase{"ownDirectoryInSharedTrash", ".Trash/{uid}",
                                       [](const std::string& source, const std::string&) {
                                         testing::setMode(source, 0700);
                                         testing::makeDir(source + "/files", 0700);
                                         testing::makeDir(source + "/info", 0700);
                                         testing::trashFile(source, "marker");
                                       },
                                       "files/marker"},
                      MountedTrashCase{"privateTrash", ".Trash-{uid}",
                                       [](const std::string& source, const std::string&) {
                                         testing::setMode(source, 0700);
                                         testing::makeDir(source + "/files", 0700);
                                         testing::makeDir(source + "/info", 0700);
                                         testing::trashFile(source, "marker");
                                       },
                                       "files/marker"}),
    [](const ::testing::TestParamInfo<MountedTrashCase>& p) { return p.param.label; });

}  // namespace
}  // namespace kamdol::actions::trash
