// The user's swap of two names made at the worst moment for the emptier: right after it
// first looks at a name on the way to the home trash, before it looks again. The moment
// is found by this test program defining openat, statx, fstatat and readlinkat itself (the
// emptier linked into it calls these): each passes the call on to the C library and then,
// once, exchanges the names. A walk that reads a name twice is then led wherever the
// swapped-in link points; one that goes on from what it opened is not. Needs root, to lay
// out root's link beside another user's.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "kamdol/actions/linux/trash_emptier.h"
#include "trash_fixture.h"

namespace {

// What the injected calls do while a case runs.
struct SwapPlan {
  const char* name = nullptr;   // the name whose first look sets off the exchange
  const char* other = nullptr;  // the name it is exchanged with
  int dirFd = -1;               // the directory holding both
  bool done = false;
};

SwapPlan plan;

template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

// After a look at `name`: the exchange, once.
void lookedAt(const char* name) {
  if (plan.name != nullptr && !plan.done && std::strcmp(name, plan.name) == 0) {
    plan.done = true;
    if (renameat2(plan.dirFd, plan.name, plan.dirFd, plan.other, RENAME_EXCHANGE) != 0) {
      std::perror("name_swap_test: renameat2");
    }
  }
}

}  // namespace

extern "C" int openat(int dirFd, const char* name, int flags, ...) {
  static auto* const real = next<int(int, const char*, int, ...)>("openat");
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    mode = static_cast<mode_t>(va_arg(args, unsigned int));
    va_end(args);
  }
  const int fd = real(dirFd, name, flags, mode);
  lookedAt(name);
  return fd;
}

extern "C" int statx(int dirFd, const char* name, int flags, unsigned int mask,
                     struct statx* buffer) noexcept {
  static auto* const real = next<int(int, const char*, int, unsigned int, struct statx*)>("statx");
  const int rc = real(dirFd, name, flags, mask, buffer);
  lookedAt(name);
  return rc;
}

extern "C" int fstatat(int dirFd, const char* name, struct stat* buffer, int flags) noexcept {
  static auto* const real = next<int(int, const char*, struct stat*, int)>("fstatat");
  const int rc = real(dirFd, name, buffer, flags);
  lookedAt(name);
  return rc;
}

extern "C" ssize_t readlinkat(int dirFd, const char* name, char* buffer, size_t size) noexcept {
  static auto* const real = next<ssize_t(int, const char*, char*, size_t)>("readlinkat");
  const ssize_t rc = real(dirFd, name, buffer, size);
  lookedAt(name);
  return rc;
}

namespace kamdol::actions::trash {
namespace {

using testing::ReportedLines;
using testing::TempDir;

struct SwapCase {
  const char* label;
  // Lays out {root}/home/.local as root's, leading to {root}/roots/share/Trash.
  std::function<void(const std::string& root)> layOut;
};

void PrintTo(const SwapCase& c, std::ostream* os) {
  *os << c.label;
}

class TrashNameSwapTest : public ::testing::TestWithParam<SwapCase> {
 protected:
  void TearDown() override { plan = SwapPlan{}; }
};

void markedTrash(const std::string& trash) {
  testing::makeTrash(trash);
  testing::trashFile(trash, "marker");
}

// Root runs the emptier with a user's HOME; the user's link {home}/.evil leads to another
// root-owned tree shaped like a trash, and takes the place of {home}/.local just after the
// emptier first looks at that name.
TEST_P(TrashNameSwapTest, TheNameSwappedAfterTheFirstLookLeadsNowhereElse) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to lay out root's and another user's links";
  }
  const TempDir dir;
  const std::string root = dir.path();
  testing::makeDir(root + "/home");
  testing::makeDir(root + "/roots");
  testing::makeDir(root + "/roots/share");
  markedTrash(root + "/roots/share/Trash");
  testing::makeDir(root + "/victim");
  testing::makeDir(root + "/victim/share");
  markedTrash(root + "/victim/share/Trash");
  GetParam().layOut(root);
  testing::makeLink(root + "/victim", root + "/home/.evil");
  ASSERT_EQ(lchown((root + "/home/.evil").c_str(), testing::kNobody, testing::kNobody), 0);

  const int homeFd = ::open((root + "/home").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(homeFd, 0);
  TrashEnvironment env;
  env.uid = 0;
  env.home = root + "/home";
  env.homeTrash = env.home + "/.local/share/Trash";
  ReportedLines lines;
  plan = SwapPlan{".local", ".evil", homeFd, false};
  emptyAllTrash(env, lines.sink());
  const bool swapped = plan.done;
  plan = SwapPlan{};
  ::close(homeFd);

  ASSERT_TRUE(swapped) << "the emptier never looked at .local";
  EXPECT_TRUE(testing::exists(root + "/victim/share/Trash/files/marker"));
  EXPECT_TRUE(testing::exists(root + "/victim/share/Trash/info/marker.trashinfo"));
  EXPECT_FALSE(testing::exists(root + "/roots/share/Trash/files/marker"))
      << "what was looked at first, root's way, is what is emptied";
  EXPECT_TRUE(lines.lines.empty()) << lines.str();
}

INSTANTIATE_TEST_SUITE_P(Layouts, TrashNameSwapTest,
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

}  // namespace
}  // namespace kamdol::actions::trash
