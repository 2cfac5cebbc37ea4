// One entry of a trash answering an error that could be about its whole volume or folder
// (EROFS, ENOTCONN, EACCES), as a FUSE server, an overlay or a security module may answer
// for one entry alone. The answers are injected: this test program defines unlinkat,
// openat and faccessat itself, so the emptier linked into it calls these, which answer as
// the case says for the names it names and pass everything else on to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "kamdol/actions/linux/trash_emptier.h"
#include "trash_fixture.h"

namespace {

// What the injected calls answer while a case runs.
struct FaultPlan {
  bool active = false;
  std::set<std::string> names;  // entries whose unlinking answers `entryErr`
  int entryErr = 0;
  // Once the first of them has answered: what the folder holding it answers when it is
  // opened again or checked for access (0: as it is), and whether every unlinking, and
  // every folder, then answers that way too, as a volume whose server has gone does.
  int folderErr = 0;
  bool allAfter = false;
  bool answered = false;
  dev_t folderDev = 0;
  ino_t folderIno = 0;
};

FaultPlan plan;

template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int unlinkat(int dirFd, const char* name, int flags) noexcept {
  static auto* const real = next<int(int, const char*, int)>("unlinkat");
  if (plan.active && (plan.names.count(name) != 0 || (plan.allAfter && plan.answered))) {
    struct stat folder {};
    if (!plan.answered && fstat(dirFd, &folder) == 0) {
      plan.folderDev = folder.st_dev;
      plan.folderIno = folder.st_ino;
    }
    plan.answered = true;
    errno = plan.entryErr;
    return -1;
  }
  return real(dirFd, name, flags);
}

// True when the folder open as `dirFd` answers plan.folderErr by now.
static bool folderFails(int dirFd) {
  if (!plan.active || !plan.answered || plan.folderErr == 0) {
    return false;
  }
  struct stat folder {};
  return plan.allAfter || (fstat(dirFd, &folder) == 0 && folder.st_dev == plan.folderDev &&
                           folder.st_ino == plan.folderIno);
}

extern "C" int openat(int dirFd, const char* name, int flags, ...) {
  static auto* const real = next<int(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  if (std::strcmp(name, ".") == 0 && folderFails(dirFd)) {
    errno = plan.folderErr;
    return -1;
  }
  return real(dirFd, name, flags, mode);
}

extern "C" int faccessat(int dirFd, const char* name, int mode, int flags) noexcept {
  static auto* const real = next<int(int, const char*, int, int)>("faccessat");
  if (std::strcmp(name, ".") == 0 && folderFails(dirFd)) {
    errno = plan.folderErr;
    return -1;
  }
  return real(dirFd, name, mode, flags);
}

namespace kamdol::actions::trash {
namespace {

using testing::entriesOf;
using testing::ReportedLines;
using testing::TempDir;

struct FaultCase {
  const char* label;
  std::vector<std::string> faulty;  // entry names whose unlinking fails
  int entryErr;
  int folderErr;
  bool allAfter;
  std::vector<std::string> stayInFiles;  // what files/ holds after, at its top
  const char* linePath;  // what the one line names, below the trash ("" for the trash)
  std::string reason;
};

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.label;
}

constexpr int kEntries = 40;

std::string entryName(int i) {
  return "entry-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
}

class TrashEntryFaultTest : public ::testing::TestWithParam<FaultCase> {
 protected:
  void TearDown() override { plan = FaultPlan{}; }
};

// 40 entries in files/, each with its .trashinfo; every fourth is a directory holding
// inner-<i> and sub/deeper-<i>, the rest are files.
void fillTrash(const std::string& trash) {
  testing::makeTrash(trash);
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = entryName(i);
    if (i % 4 == 0) {
      const std::string dir = trash + "/files/" + name;
      testing::makeDir(dir);
      testing::writeFile(dir + "/inner-" + std::to_string(i));
      testing::makeDir(dir + "/sub");
      testing::writeFile(dir + "/sub/deeper-" + std::to_string(i));
      testing::writeInfo(trash, name);
    } else {
      testing::trashFile(trash, name);
    }
  }
}

TEST_P(TrashEntryFaultTest, OnlyWhatTheErrorIsAboutStays) {
  const FaultCase& c = GetParam();
  const TempDir root;
  const std::string trash = root / "Trash";
  fillTrash(trash);

  ReportedLines lines;
  plan.active = true;
  plan.names = {c.faulty.begin(), c.faulty.end()};
  plan.entryErr = c.entryErr;
  plan.folderErr = c.folderErr;
  plan.allAfter = c.allAfter;
  const EmptyResult result = emptyTrashDirectory(trash, lines.sink());
  plan = FaultPlan{};

  ASSERT_EQ(lines.lines.size(), 1u) << lines.str();
  const std::string line = lines.lines[0];
  const std::string path = c.linePath[0] == '\0' ? trash : trash + "/" + c.linePath;
  const std::string start = "kamdol: cannot empty trash: " + path;
  EXPECT_EQ(line.substr(0, start.size()), start) << line;
  EXPECT_TRUE(line.ends_with(": " + c.reason)) << line;
  if (c.stayInFiles.empty()) {
    return;  // the folder or the volume was left: what stays depends on the order
  }
  EXPECT_EQ(result.failed, c.faulty.size());
  EXPECT_EQ(entriesOf(trash + "/files"), c.stayInFiles);
  std::vector<std::string> infos;
  for (const std::string& name : c.stayInFiles) {
    infos.push_back(name + ".trashinfo");
  }
  EXPECT_EQ(entriesOf(trash + "/info"), infos);
}

std::string text(int err) {
  return std::strerror(err);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TrashEntryFaultTest,
    ::testing::Values(FaultCase{"readOnlyFile",
                                {"entry-17"},
                                EROFS,
                                0,
                                false,
                                {"entry-17"},
                                "files/entry-17",
                                text(EROFS)},
                      FaultCase{"notConnectedFile",
                                {"entry-17"},
                                ENOTCONN,
                                0,
                                false,
                                {"entry-17"},
                                "files/entry-17",
                                text(ENOTCONN)},
                      FaultCase{"deniedFile",
                                {"entry-17"},
                                EACCES,
                                0,
                                false,
                                {"entry-17"},
                                "files/entry-17",
                                text(EACCES)},
                      FaultCase{"readOnlyDirectory",
                                {"entry-08"},
                                EROFS,
                                0,
                                false,
                                {"entry-08"},
                                "files/entry-08",
                                text(EROFS)},
                      FaultCase{"notConnectedDeepDown",
                                {"inner-12"},
                                ENOTCONN,
                                0,
                                false,
                                {"entry-12"},
                                "files/entry-12/inner-12",
                                text(ENOTCONN)},
                      FaultCase{"threeDenied",
                                {"entry-05", "entry-17", "entry-33"},
                                EACCES,
                                0,
                                false,
                                {"entry-05", "entry-17", "entry-33"},
                                "files/entry-",
                                text(EACCES) + " (the first of 3 entries left in place)"},
                      // The folder or the volume saying so itself: then it is left, in one line.
                      FaultCase{"folderItselfDenied",
                                {"entry-17"},
                                EACCES,
                                EACCES,
                                false,
                                {},
                                "files",
                                text(EACCES) + ", left as it is"},
                      FaultCase{"serverGoneAtTheEntry",
                                {"entry-17"},
                                ENOTCONN,
                                ENOTCONN,
                                true,
                                {},
                                "",
                                text(ENOTCONN) + ", trash left as it is"}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return p.param.label; });

}  // namespace
}  // namespace kamdol::actions::trash
