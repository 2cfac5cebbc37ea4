// report::failure on Linux when standard error cannot take the line: the line is lost, and
// nothing else is. Each case points this process's standard error at a pipe of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "kamdol/report/report.h"

namespace {

// Standard error on a fresh pipe for as long as it lives; its reading end is `reader`.
class PipedStandardError {
 public:
  PipedStandardError() {
    kamdol::report::keepGoingWhenOutputFails();
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    reader = ends[0];
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(ends[1], STDERR_FILENO);
    ::close(ends[1]);
  }
  ~PipedStandardError() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    if (reader >= 0) {
      ::close(reader);
    }
  }
  PipedStandardError(const PipedStandardError&) = delete;
  PipedStandardError& operator=(const PipedStandardError&) = delete;

  // Everything in the pipe now, without waiting.
  std::string drain() const {
    ::fcntl(reader, F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = ::read(reader, buffer, sizeof buffer)) > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  int reader = -1;

 private:
  int saved_ = -1;
};

TEST(ReportTest, ALineThatCanBeWrittenArrivesWhole) {
  PipedStandardError err;
  kamdol::report::failure("shutdown refused: not now");
  EXPECT_EQ(err.drain(), "kamdol: shutdown refused: not now\n");
}

// Without SIGPIPE ignored the process ends here, and the test with it.
TEST(ReportTest, AReaderThatHasGoneCostsTheLineOnly) {
  PipedStandardError err;
  ::close(err.reader);
  err.reader = -1;
  kamdol::report::failure("first line");
  kamdol::report::failure("second line");
  SUCCEED() << "still running after two lines to a pipe without a reader";
}

// A reader that has stopped reading: the line is dropped rather than waited for (the wait
// would hold the event loop for as long as the reader likes), and none of it goes in later.
TEST(ReportTest, AFullPipeIsNotWaitedFor) {
  PipedStandardError err;
  const int flags = ::fcntl(STDERR_FILENO, F_GETFL);
  ::fcntl(STDERR_FILENO, F_SETFL, flags | O_NONBLOCK);
  const std::string block(4096, 'x');
  std::size_t filled = 0;
  for (;;) {
    const ssize_t put = ::write(STDERR_FILENO, block.data(), block.size());
    if (put <= 0) {
      ASSERT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK);
      break;
    }
    filled += static_cast<std::size_t>(put);
  }
  ::fcntl(STDERR_FILENO, F_SETFL, flags);  // as the program's would be: blocking
  // A write that waited would wait for ever: SIGALRM ends the test instead of a hang.
  ::alarm(10);
  kamdol::report::failure("dropped");
  ::alarm(0);
  const std::string text = err.drain();
  EXPECT_EQ(text.size(), filled);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(ReportTest, AClosedStandardErrorCostsTheLineOnly) {
  PipedStandardError err;
  ::close(STDERR_FILENO);
  kamdol::report::failure("nowhere to go");
  SUCCEED();
}

}  // namespace
