// LinuxActions, the SystemActions of Linux: each request goes where it should, and the
// program's instance writes its failures on standard error.
#include "kamdol/actions/linux/linux_actions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "kamdol/actions/linux/logind_poll_loop.h"
#include "mock_logind.h"

namespace kamdol::testing {
namespace {

using actions::LinuxActions;
using actions::PollLoop;

class LogindLinuxActionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mock.onTheBus()) {
      GTEST_SKIP() << "an earlier case in this process ended the mock logind";
    }
    mock.reset();
  }
  MockLogind mock;
  PollLoop loop;
  std::ostringstream errors;
};

TEST_F(LogindLinuxActionsTest, EmptiesTrashAtOnceAndSendsShutdownAndRestartToLogind) {
  int emptied = 0;
  LinuxActions actions(
      loop, [&] { ++emptied; }, errors);

  actions.emptyTrash(nullptr);
  EXPECT_EQ(emptied, 1) << "the trash is to be empty when emptyTrash returns";
  EXPECT_FALSE(loop.watching()) << "emptying the trash touched the bus";

  actions.shutdown();
  ASSERT_TRUE(runUntil(loop, [&] { return mock.count("PowerOff True") == 1 && !loop.watching(); }));
  actions.restart();
  ASSERT_TRUE(runUntil(loop, [&] { return mock.count("Reboot True") == 1 && !loop.watching(); }));

  EXPECT_EQ(mock.count("PowerOff True"), 1);
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(errors.str(), "");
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
  ScopedSystemBus nowhere("unix:path=" + (dir.path() / "absent").string());
  const auto actions = actions::makeLinuxActions(loop, {});
  CapturedStandardError captured(dir.path() / "stderr");

  actions->emptyTrash(nullptr);  // no emptier given: nothing to do, and no crash
  actions->restart();
  EXPECT_EQ(captured.text(),
            "kamdol: restart: cannot reach the system bus: No such file or directory\n");
}

}  // namespace
}  // namespace kamdol::testing
