#include "kamdol/actions/linux/trash_emptier.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "trash_fixture.h"
#include "unique_fd.h"

namespace kamdol::actions::trash {
namespace {

using testing::childCheck;
using testing::entriesOf;
using testing::exists;
using testing::ReportedLines;
using testing::TempDir;

const std::vector<std::string> kEmpty;

class TrashEmptierTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::makeTrash(trash_); }

  EmptyResult empty() { return emptyTrashDirectory(trash_, lines_.sink()); }
  std::string files(const std::string& name = "") const { return trash_ + "/files/" + name; }
  std::string info(const std::string& name = "") const { return trash_ + "/info/" + name; }

  // True when the trash holds nothing but empty files/ and info/, as after a full emptying.
  bool isEmptiedTrash() const {
    return entriesOf(trash_) == std::vector<std::string>{"files", "info"} &&
           entriesOf(files()).empty() && entriesOf(info()).empty();
  }

  TempDir root_;
  std::string trash_ = root_ / "Trash";
  ReportedLines lines_;
};

TEST_F(TrashEmptierTest, RemovesEverythingInsideAndKeepsTheDirectories) {
  testing::trashFile(trash_, "report.txt");
  testing::makeDir(files("album"));
  testing::makeDir(files("album/2024"));
  testing::writeFile(files("album/2024/a.jpg"));
  testing::makeLink("/nonexistent/target", files("album/dangling"));
  testing::writeInfo(trash_, "album");
  ASSERT_EQ(mkfifo(files("pipe").c_str(), 0600), 0);
  testing::writeInfo(trash_, "pipe");
  testing::writeFile(trash_ + "/directorysizes", "4096 1700000000 album\n");
  const mode_t trashMode = testing::modeOf(trash_);

  const EmptyResult result = empty();

  EXPECT_TRUE(isEmptiedTrash());
  EXPECT_EQ(testing::modeOf(trash_), trashMode);
  EXPECT_EQ(result.removed, 10u);  // 6 in files/, 3 in info/, directorysizes
  EXPECT_EQ(result.failed, 0u);
  EXPECT_EQ(lines_.lines, kEmpty);
}

TEST_F(TrashEmptierTest, RemovesOrphansOnBothSides) {
  testing::writeFile(files("no-info"));
  testing::writeInfo(trash_, "no-file");
  testing::writeFile(info("stray-not-trashinfo"));
  testing::writeFile(info(".trashinfo"));
  testing::makeDir(info("a-directory.trashinfo"));
  testing::writeFile(info("a-directory.trashinfo/inside"));

  EXPECT_EQ(empty().failed, 0u);
  EXPECT_TRUE(isEmptiedTrash());
}

TEST_F(TrashEmptierTest, AbsentFilesOrInfoIsNothingToEmpty) {
  ASSERT_EQ(rmdir(files().c_str()), 0);
  testing::writeInfo(trash_, "orphan");
  EXPECT_EQ(empty().failed, 0u);
  EXPECT_EQ(entriesOf(trash_), std::vector<std::string>{"info"});
  EXPECT_EQ(entriesOf(info()), kEmpty);
  EXPECT_EQ(emptyTrashDirectory(root_ / "no-such-trash", lines_.sink()).failed, 0u);
  EXPECT_EQ(lines_.lines, kEmpty);
}

TEST_F(TrashEmptierTest, LinksInsideGoAsLinksAndTheirTargetsStayAsTheyWere) {
  const std::string outside = root_ / "outside";
  testing::makeDir(outside);
  testing::writeFile(outside + "/precious.txt", "keep me");
  testing::setMode(outside + "/precious.txt", 0444);
  testing::makeDir(outside + "/dir");
  testing::writeFile(outside + "/dir/inside.txt", "keep me too");
  testing::setMode(outside + "/dir", 0555);

  testing::makeLink(outside + "/precious.txt", files("to-file"));
  testing::makeLink(outside + "/dir", files("to-dir"));
  testing::makeLink("../../outside/dir", files("relative-to-dir"));
  testing::makeDir(files("nested"));
  testing::makeLink(outside + "/dir", files("nested/to-dir"));
  testing::setMode(files("nested"), 0500);
  for (const char* name : {"to-file", "to-dir", "relative-to-dir", "nested"}) {
    testing::writeInfo(trash_, name);
  }

  testing::giveToNobody(root_.path());
  const int status = testing::runAsNobody([&] {
    const EmptyResult result = emptyTrashDirectory(trash_, {});
    return childCheck(result.failed == 0, "no failure") && childCheck(isEmptiedTrash(), "empty")
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(testing::readFile(outside + "/precious.txt"), "keep me");
  EXPECT_EQ(testing::modeOf(outside + "/precious.txt"), 0444u);
  EXPECT_EQ(testing::readFile(outside + "/dir/inside.txt"), "keep me too");
  EXPECT_EQ(testing::modeOf(outside + "/dir"), 0555u);
}

struct LinkedSubdirCase {
  const char* label;
  const char* subdir;   // files or info, replaced by a link to a directory outside the trash
  bool otherIsEmptied;  // whether the other one still empties
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LinkedSubdirCase& c, std::ostream* os) {
  *os << c.label;
}

class TrashLinkedSubdirTest : public TrashEmptierTest,
                              public ::testing::WithParamInterface<LinkedSubdirCase> {};

TEST_P(TrashLinkedSubdirTest, FilesOrInfoThatIsALinkIsLeftAloneWithItsTarget) {
  const std::string subdir = GetParam().subdir;
  const std::string outside = root_ / "outside";
  testing::makeDir(outside);
  testing::makeDir(outside + "/sub");
  testing::writeFile(outside + "/sub/precious.txt", "keep me");
  testing::writeFile(outside + "/item.trashinfo", "keep me");
  testing::setMode(outside + "/sub", 0555);
  testing::trashFile(trash_, "item");
  const std::string other = subdir == "files" ? info() : files();
  const std::vector<std::string> otherBefore = entriesOf(other);
  ASSERT_EQ(rename((trash_ + "/" + subdir).c_str(), (root_ / "moved-away").c_str()), 0);
  testing::makeLink(outside, trash_ + "/" + subdir);

  const EmptyResult result = empty();

  EXPECT_EQ(result.failed, 1u);
  EXPECT_EQ(lines_.lines, std::vector<std::string>{"kamdol: cannot empty trash: " + trash_ + "/" +
                                                   subdir + ": is a symbolic link, left in place"});
  EXPECT_EQ(entriesOf(outside), (std::vector<std::string>{"item.trashinfo", "sub"}));
  EXPECT_EQ(testing::readFile(outside + "/sub/precious.txt"), "keep me");
  EXPECT_EQ(testing::modeOf(outside + "/sub"), 0555u);
  EXPECT_TRUE(exists(trash_ + "/" + subdir));
  EXPECT_EQ(entriesOf(other), GetParam().otherIsEmptied ? kEmpty : otherBefore);
}

INSTANTIATE_TEST_SUITE_P(FilesAndInfo, TrashLinkedSubdirTest,
                         ::testing::Values(LinkedSubdirCase{"files", "files", false},
                                           LinkedSubdirCase{"info", "info", true}),
                         [](const ::testing::TestParamInfo<LinkedSubdirCase>& p) {
                           return p.param.label;
                         });

class TrashReadOnlyTest : public TrashEmptierTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(TrashReadOnlyTest, NestedDirectoriesWithoutTheOwnersRightsAreEmptied) {
  // Three levels, each with a file, locked from the bottom up so that they can be filled.
  testing::makeDir(files("locked"));
  testing::makeDir(files("locked/inner"));
  testing::makeDir(files("locked/inner/innermost"));
  testing::writeFile(files("locked/a"));
  testing::writeFile(files("locked/inner/b"));
  testing::writeFile(files("locked/inner/innermost/c"));
  testing::writeInfo(trash_, "locked");
  for (const char* dir : {"locked/inner/innermost", "locked/inner", "locked", ""}) {
    testing::setMode(files(dir), GetParam());
  }

  testing::giveToNobody(root_.path());
  const int status = testing::runAsNobody([&] {
    const EmptyResult result = emptyTrashDirectory(trash_, {});
    return childCheck(result.failed == 0, "no failure") &&
                   childCheck(result.removed == 7, "7 removed") &&
                   childCheck(!exists(files("locked")), "locked/ gone")
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, TrashReadOnlyTest,
                         ::testing::Values(0555, 0500, 0444, 0400, 0300, 0100, 0000),
                         [](const ::testing::TestParamInfo<mode_t>& p) {
                           char name[16];
                           std::snprintf(name, sizeof name, "mode%04o", p.param);
                           return std::string(name);
                         });

class TrashOddNameTest : public TrashEmptierTest,
                         public ::testing::WithParamInterface<std::string> {};

TEST_P(TrashOddNameTest, EmptiesWhateverBytesANameHolds) {
  const std::string& name = GetParam();
  testing::trashFile(trash_, name);
  testing::makeDir(files("dir-" + name.substr(0, NAME_MAX - 4)));
  testing::writeFile(files("dir-" + name.substr(0, NAME_MAX - 4)) + "/" + name);
  testing::writeInfo(trash_, "dir-" + name.substr(0, NAME_MAX - 4));
  testing::makeLink(name, files("link-" + name.substr(0, NAME_MAX - 5)));

  const EmptyResult result = empty();
  EXPECT_EQ(result.failed, 0u);
  EXPECT_EQ(lines_.lines, kEmpty);
  EXPECT_TRUE(isEmptiedTrash());
}

INSTANTIATE_TEST_SUITE_P(Names, TrashOddNameTest,
                         ::testing::Values(std::string("\xff\xfe\xc3(invalid-utf8"),
                                           std::string("new\nline"), std::string("-rf"),
                                           std::string("--"), std::string(" "),
                                           std::string("back\\slash"), std::string("*?[a]"),
                                           std::string(NAME_MAX, 'n'), std::string("\x01\x7f")));

TEST_F(TrashEmptierTest, AFailureIsOneLineWhateverThePathHolds) {
  const std::string odd = root_ / "odd\nTrash\\";
  testing::makeTrash(odd);
  ASSERT_EQ(rmdir((odd + "/files").c_str()), 0);
  testing::makeDir(root_ / "outside");
  testing::makeLink(root_ / "outside", odd + "/files");

  const EmptyResult result = emptyTrashDirectory(odd, lines_.sink());

  EXPECT_EQ(result.failed, 1u);
  EXPECT_EQ(lines_.lines, std::vector<std::string>{"kamdol: cannot empty trash: " + root_.path() +
                                                   "/odd\\012Trash\\134/files: "
                                                   "is a symbolic link, left in place"});
}

constexpr int kDeep = 10000;

TEST_F(TrashEmptierTest, ATreeTenThousandLevelsDeepEmptiesAndLeavesNoDescriptorOpen) {
  testing::makeDir(files("deep"));
  testing::makeDeepTree(files("deep"), kDeep);
  testing::writeInfo(trash_, "deep");
  const int before = testing::openDescriptorCount();

  const EmptyResult result = empty();

  EXPECT_EQ(lines_.lines, kEmpty);
  EXPECT_EQ(result.removed, 2u * kDeep + 2);
  EXPECT_TRUE(isEmptiedTrash());
  EXPECT_EQ(testing::openDescriptorCount(), before);
}

TEST_F(TrashEmptierTest, ADeepTreeEmptiesWithinAFewDozenDescriptors) {
  testing::makeDir(files("deep"));
  testing::makeDeepTree(files("deep"), kDeep);
  const int status = testing::runInChild([&] {
    // Room for a hundred more descriptors, far fewer than the tree's depth.
    const auto limit = static_cast<rlim_t>(testing::limitLeavingFree(100));
    const rlimit low{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) {
      return testing::kChildSkipped;
    }
    const EmptyResult result = emptyTrashDirectory(trash_, {});
    return childCheck(result.failed == 0, "no failure") &&
                   childCheck(entriesOf(files()).empty(), "files/ empty")
               ? 0
               : 1;
  });
  if (status == testing::kChildSkipped) {
    GTEST_SKIP() << "cannot lower the descriptor limit";
  }
  EXPECT_EQ(status, 0);
}

// Run short of descriptors, the walk gives up its oldest open directories and goes on.
class TrashFewDescriptorsTest : public TrashEmptierTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(TrashFewDescriptorsTest, ADeepTreeStillEmptiesWhole) {
  constexpr int kDepth = 1000;
  testing::makeDir(files("deep"));
  testing::makeDeepTree(files("deep"), kDepth);
  testing::writeInfo(trash_, "deep");
  const int status = testing::runInChild([&] {
    const auto limit = static_cast<rlim_t>(testing::limitLeavingFree(GetParam()));
    const rlimit low{limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &low) != 0) {
      return testing::kChildSkipped;
    }
    ReportedLines lines;
    const EmptyResult result = emptyTrashDirectory(trash_, lines.sink());
    bool ok = childCheck(lines.lines.empty(), lines.lines.empty() ? "" : lines.lines[0]);
    ok = childCheck(result.failed == 0, "no failure") && ok;
    ok = childCheck(result.removed == 2 * kDepth + 2, "every entry removed") && ok;
    return childCheck(isEmptiedTrash(), "trash empty") && ok ? 0 : 1;
  });
  if (status == testing::kChildSkipped) {
    GTEST_SKIP() << "cannot lower the descriptor limit";
  }
  EXPECT_EQ(status, 0);
}

INSTANTIATE_TEST_SUITE_P(FreeDescriptors, TrashFewDescriptorsTest, ::testing::Values(6, 12, 40),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "free" + std::to_string(p.param);
                         });

// Entries that cannot be removed: a directory of root's, which "nobody" cannot empty.
class TrashStuckEntryTest : public TrashEmptierTest {
 protected:
  void SetUp() override {
    TrashEmptierTest::SetUp();
    if (geteuid() != 0) {
      GTEST_SKIP() << "needs root to make an entry the emptier's user cannot remove";
    }
  }

  // Makes `dir` and a file in it belong to root, after the rest went to nobody.
  static void makeRootsOwn(const std::string& dir) {
    ASSERT_EQ(lchown(dir.c_str(), 0, 0), 0);
    ASSERT_EQ(lchown((dir + "/stuck").c_str(), 0, 0), 0);
    testing::setMode(dir, 0755);
  }
};

TEST_F(TrashStuckEntryTest, EverythingElseGoesAndTheStuckEntryKeepsItsInfo) {
  testing::makeDir(files("roots"));
  testing::writeFile(files("roots/stuck"));
  testing::writeInfo(trash_, "roots");
  testing::makeDir(files("outer"));
  testing::makeDir(files("outer/roots"));
  testing::writeFile(files("outer/roots/stuck"));
  testing::writeFile(files("outer/sibling"));
  testing::writeInfo(trash_, "outer");
  testing::trashFile(trash_, "free");
  testing::writeInfo(trash_, "gone-before");
  testing::giveToNobody(root_.path());
  ASSERT_NO_FATAL_FAILURE(makeRootsOwn(files("roots")));
  ASSERT_NO_FATAL_FAILURE(makeRootsOwn(files("outer/roots")));

  ReportedLines lines;
  const int status = testing::runAsNobody([&] {
    const EmptyResult result = emptyTrashDirectory(trash_, lines.sink());
    bool ok = childCheck(result.failed == 2, "two failures");
    ok = childCheck(lines.lines.size() == 1, "one line for both") && ok;
    for (const std::string& line : lines.lines) {
      ok = childCheck(line.find("/roots/stuck: Permission denied (the first of 2 entries left "
                                "in place)") != std::string::npos,
                      line) &&
           ok;
    }
    return ok ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entriesOf(files()), (std::vector<std::string>{"outer", "roots"}));
  EXPECT_EQ(entriesOf(files("outer")), std::vector<std::string>{"roots"});
  EXPECT_TRUE(exists(files("roots/stuck")));
  EXPECT_EQ(entriesOf(info()), (std::vector<std::string>{"outer.trashinfo", "roots.trashinfo"}));
}

TEST_F(TrashStuckEntryTest, ADirectoryThatStaysGetsItsModeBack) {
  // Each kept directory denied its owner something, which the emptier had to grant.
  struct Kept {
    const char* dir;
    mode_t mode;
  };
  const Kept kept[] = {
      {"read-only", 0500}, {"locked", 0000}, {"no-search", 0600}, {"read-only/inner", 0555}};
  for (const Kept& k : kept) {
    testing::makeDir(files(k.dir));
    testing::writeFile(files(k.dir) + "/free");
    testing::makeDir(files(k.dir) + "/roots");
    testing::writeFile(files(k.dir) + "/roots/stuck");
  }
  for (const char* item : {"read-only", "locked", "no-search"}) {
    testing::writeInfo(trash_, item);
  }
  testing::giveToNobody(root_.path());
  for (const Kept& k : kept) {
    ASSERT_NO_FATAL_FAILURE(makeRootsOwn(files(k.dir) + "/roots"));
  }
  for (auto k = std::rbegin(kept); k != std::rend(kept); ++k) {
    testing::setMode(files(k->dir), k->mode);
  }
  testing::setMode(files(), 0500);
  testing::setMode(info(), 0500);

  const int status = testing::runAsNobody([&] {
    const EmptyResult result = emptyTrashDirectory(trash_, {});
    return childCheck(result.failed == 4, "four failures") ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  for (const Kept& k : kept) {
    EXPECT_EQ(testing::modeOf(files(k.dir)), k.mode) << k.dir;
    EXPECT_FALSE(exists(files(k.dir) + "/free")) << k.dir;
  }
  EXPECT_EQ(entriesOf(files("read-only")), (std::vector<std::string>{"inner", "roots"}));
  EXPECT_EQ(testing::modeOf(files()), 0500u);
  EXPECT_EQ(testing::modeOf(info()), 0500u);
  EXPECT_EQ(entriesOf(info()), (std::vector<std::string>{"locked.trashinfo", "no-search.trashinfo",
                                                         "read-only.trashinfo"}));
}

TEST_F(TrashStuckEntryTest, AStuckEntryDeepDownIsReportedOnceAndAllAroundItGoes) {
  // Deeper than the descriptors the emptier keeps: the directories on the way back up are
  // opened again and read from their start, where the one that stays must be passed over.
  testing::makeDir(files("deep"));
  testing::makeDeepTree(files("deep"), 1000);
  std::string bottom = "deep";
  for (int level = 0; level < 1000; ++level) {
    bottom += "/d";
  }
  // The bottom is too far for one path: reach it in steps from the top.
  const UniqueFd bottomDir = [&] {
    UniqueFd fd(open(files().c_str(), O_RDONLY | O_DIRECTORY));
    std::size_t start = 0;
    while (fd && start < bottom.size()) {
      const std::size_t end = std::min(bottom.find('/', start), bottom.size());
      fd = UniqueFd(
          openat(fd.get(), bottom.substr(start, end - start).c_str(), O_RDONLY | O_DIRECTORY));
      start = end + 1;
    }
    return fd;
  }();
  const int bottomFd = bottomDir.get();
  ASSERT_GE(bottomFd, 0);
  ASSERT_EQ(mkdirat(bottomFd, "roots", 0755), 0);
  ASSERT_TRUE(UniqueFd(openat(bottomFd, "roots/stuck", O_WRONLY | O_CREAT, 0644)));
  testing::writeInfo(trash_, "deep");
  testing::giveToNobody(root_.path());
  ASSERT_EQ(fchownat(bottomFd, "roots", 0, 0, AT_SYMLINK_NOFOLLOW), 0);
  ASSERT_EQ(fchownat(bottomFd, "roots/stuck", 0, 0, AT_SYMLINK_NOFOLLOW), 0);

  ReportedLines lines;
  const int status = testing::runAsNobody([&] {
    const EmptyResult result = emptyTrashDirectory(trash_, lines.sink());
    return childCheck(result.failed == 1, "one failure") &&
                   childCheck(lines.lines.size() == 1, "one line") &&
                   childCheck(result.removed == 1000, "every level's file removed")
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(entriesOf(files("deep")), std::vector<std::string>{"d"});
  EXPECT_EQ(entriesOf(info()), std::vector<std::string>{"deep.trashinfo"});
  struct stat st {};
  EXPECT_EQ(fstatat(bottomFd, "roots/stuck", &st, AT_SYMLINK_NOFOLLOW), 0);
}

// A mount inside the trash, made in a private mount namespace of a child: a tmpfs, or a
// bind mount of a directory of the same filesystem (same device number as the trash).
enum class MountKind { tmpfs, bind, readOnlyBind };

// What of the trash must stay as it was.
enum class Stays {
  entry,  // the files/ entry holding the mount, with its .trashinfo
  files,  // files/ is the mount: it and info/ stay whole
  info,   // info/ is the mount: it stays, files/ is emptied
};

struct MountCase {
  const char* label;
  MountKind kind;
  const char* mountPoint;  // below the trash
  Stays stays;
  const char* survivor;  // the files/ entry that stays, for Stays::entry
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const MountCase& c, std::ostream* os) {
  *os << c.label;
}

// What a mount holds: a file, a subdirectory, and a read-only directory, which an emptier
// that went in would make writable before emptying it.
void fillMountedData(const std::string& dir) {
  testing::writeFile(dir + "/on-the-mount", "keep me");
  testing::makeDir(dir + "/dir");
  testing::writeFile(dir + "/dir/too", "keep me too");
  testing::makeDir(dir + "/read-only");
  testing::writeFile(dir + "/read-only/file", "keep me three");
  testing::setMode(dir + "/read-only", 0555);
  testing::setMode(dir + "/dir", 0750);
}

bool mountedDataIntact(const std::string& dir) {
  bool ok = childCheck(
      exists(dir + "/on-the-mount") && testing::readFile(dir + "/on-the-mount") == "keep me",
      dir + "/on-the-mount");
  ok = childCheck(exists(dir + "/dir/too") && testing::readFile(dir + "/dir/too") == "keep me too",
                  dir + "/dir/too") &&
       ok;
  ok = childCheck(exists(dir + "/read-only/file"), dir + "/read-only/file") && ok;
  ok = childCheck(exists(dir + "/read-only") && testing::modeOf(dir + "/read-only") == 0555,
                  dir + "/read-only keeps mode 0555") &&
       ok;
  ok = childCheck(exists(dir + "/dir") && testing::modeOf(dir + "/dir") == 0750,
                  dir + "/dir keeps mode 0750") &&
       ok;
  return ok;
}

class TrashMountInsideTest : public TrashEmptierTest,
                             public ::testing::WithParamInterface<MountCase> {};

TEST_P(TrashMountInsideTest, AMountIsLeftInPlaceAndTheDataBehindItUntouched) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "mounting needs root";
  }
  const MountCase& c = GetParam();
  testing::makeDir(files("item"));
  testing::makeDir(files("item/a"));
  testing::makeDir(files("item/a/b"));
  testing::writeFile(files("item/a/sibling"));
  testing::writeInfo(trash_, "item");
  testing::makeDir(files("mnt"));
  testing::writeInfo(trash_, "mnt");
  testing::trashFile(trash_, "free");
  const std::vector<std::string> infoBefore = entriesOf(info());

  // A bind mount shows a directory of the same filesystem, outside the trash.
  const std::string behind = root_ / "behind";
  if (c.kind != MountKind::tmpfs) {
    testing::makeDir(behind);
    fillMountedData(behind);
  }
  const std::string mountPoint = trash_ + "/" + c.mountPoint;
  const int status = testing::runInChild([&] {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      std::perror("child: private mount namespace");
      return testing::kChildSkipped;
    }
    int mounted = 0;
    if (c.kind == MountKind::tmpfs) {
      mounted = mount("kamdol-test", mountPoint.c_str(), "tmpfs", 0, "size=1m,mode=0700");
    } else {
      mounted = mount(behind.c_str(), mountPoint.c_str(), nullptr, MS_BIND, nullptr);
      if (mounted == 0 && c.kind == MountKind::readOnlyBind) {
        mounted =
            mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr);
      }
    }
    if (mounted != 0) {
      std::perror("child: mount");
      return testing::kChildSkipped;
    }
    if (c.kind == MountKind::tmpfs) {
      fillMountedData(mountPoint);
    }

    ReportedLines lines;
    const EmptyResult result = emptyTrashDirectory(trash_, lines.sink());
    const std::string expected =
        "kamdol: cannot empty trash: " + mountPoint + ": is a mount point, left in place";
    bool ok = childCheck(result.failed == 1, "one failure");
    ok = childCheck(lines.lines == std::vector<std::string>{expected},
                    lines.lines.empty() ? "no line" : lines.lines[0]) &&
         ok;
    ok = mountedDataIntact(mountPoint) && ok;
    switch (c.stays) {
      case Stays::entry:
        ok = childCheck(entriesOf(files()) == std::vector<std::string>{c.survivor}, "files/") && ok;
        ok = childCheck(entriesOf(info()) ==
                            std::vector<std::string>{std::string(c.survivor) + ".trashinfo"},
                        "info/") &&
             ok;
        break;
      case Stays::files:
        ok = childCheck(entriesOf(info()) == infoBefore, "info/ kept whole") && ok;
        break;
      case Stays::info:
        ok = childCheck(entriesOf(files()).empty(), "files/ emptied") && ok;
        break;
    }
    return ok ? 0 : 1;
  });
  if (status == testing::kChildSkipped) {
    GTEST_SKIP() << "no private mount namespace here";
  }
  EXPECT_EQ(status, 0);
  if (c.kind != MountKind::tmpfs) {
    // Seen from outside the namespace, where nothing is mounted.
    EXPECT_TRUE(mountedDataIntact(behind));
    EXPECT_EQ(entriesOf(behind), (std::vector<std::string>{"dir", "on-the-mount", "read-only"}));
  }
  if (std::string(c.mountPoint) == "files/item/a/b") {
    EXPECT_EQ(entriesOf(files("item/a")), std::vector<std::string>{"b"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, TrashMountInsideTest,
    ::testing::Values(
        MountCase{"tmpfsInFiles", MountKind::tmpfs, "files/mnt", Stays::entry, "mnt"},
        MountCase{"tmpfsThreeLevelsDown", MountKind::tmpfs, "files/item/a/b", Stays::entry, "item"},
        MountCase{"tmpfsAsFiles", MountKind::tmpfs, "files", Stays::files, nullptr},
        MountCase{"bindInFiles", MountKind::bind, "files/mnt", Stays::entry, "mnt"},
        MountCase{"bindThreeLevelsDown", MountKind::bind, "files/item/a/b", Stays::entry, "item"},
        MountCase{"bindAsFiles", MountKind::bind, "files", Stays::files, nullptr},
        MountCase{"bindAsInfo", MountKind::bind, "info", Stays::info, nullptr},
        MountCase{"readOnlyBindInFiles", MountKind::readOnlyBind, "files/mnt", Stays::entry, "mnt"},
        MountCase{"readOnlyBindThreeLevelsDown", MountKind::readOnlyBind, "files/item/a/b",
                  Stays::entry, "item"}),
    [](const ::testing::TestParamInfo<MountCase>& p) { return p.param.label; });

// Each trash directory is offered to the claim, by its device and inode, before it is
// emptied; one the claim refuses (another emptier of the run has it) stays as it is.
struct ClaimCase {
  const char* label;
  bool refuseHome;
  bool refuseVolume;
};

void PrintTo(const ClaimCase& c, std::ostream* os) {
  *os << c.label;
}

class TrashClaimTest : public ::testing::TestWithParam<ClaimCase> {};

TEST_P(TrashClaimTest, ARefusedDirectoryIsLeftAndTheRestEmptied) {
  const ClaimCase& c = GetParam();
  const TempDir root;
  TrashEnvironment env;
  env.uid = getuid();
  env.homeTrash = root / "home-trash";
  testing::makeDir(root / "volume");
  env.mountPoints = {root / "volume"};
  const std::string volumeTrash = root / "volume/.Trash-" + std::to_string(getuid());
  for (const std::string& trash : {env.homeTrash, volumeTrash}) {
    testing::makeTrash(trash);
    testing::trashFile(trash, "item");
  }
  struct stat home {};
  struct stat volume {};
  ASSERT_EQ(stat(env.homeTrash.c_str(), &home), 0);
  ASSERT_EQ(stat(volumeTrash.c_str(), &volume), 0);

  std::vector<std::pair<dev_t, ino_t>> asked;
  ReportedLines lines;
  emptyAllTrash(env, lines.sink(), Progress{}, [&](dev_t device, ino_t inode) {
    asked.emplace_back(device, inode);
    return !(inode == home.st_ino ? c.refuseHome : c.refuseVolume);
  });
  EXPECT_EQ(asked, (std::vector<std::pair<dev_t, ino_t>>{{home.st_dev, home.st_ino},
                                                         {volume.st_dev, volume.st_ino}}));
  EXPECT_EQ(exists(env.homeTrash + "/files/item"), c.refuseHome);
  EXPECT_EQ(exists(volumeTrash + "/files/item"), c.refuseVolume);
  EXPECT_TRUE(lines.lines.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, TrashClaimTest,
                         ::testing::Values(ClaimCase{"NoneRefused", false, false},
                                           ClaimCase{"HomeRefused", true, false},
                                           ClaimCase{"VolumeRefused", false, true}),
                         [](const ::testing::TestParamInfo<ClaimCase>& p) {
                           return p.param.label;
                         });

}  // namespace
}  // namespace kamdol::actions::trash
