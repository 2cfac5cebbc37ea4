// report.h on Linux: the line goes to standard error.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include "kamdol/report/report.h"

namespace kamdol::report {

void keepGoingWhenOutputFails() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
}

void failure(std::string_view line) {
  std::string text(kLineStart);
  text += line;
  text += '\n';
  // NOTE: a write that would wait is not made. Standard error is shared with whoever started
  // the program, so it is not switched to non-blocking; a pipe or terminal that has no room
  // now (its reader stopped, the terminal held with Ctrl+S) would otherwise hold the event
  // loop, and with it the countdown, for as long as its reader likes. A regular file always
  // polls writable.
  pollfd out{STDERR_FILENO, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&out, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready != 1 || (out.revents & POLLOUT) == 0) {
    return;
  }
  // One write per line, so that nothing else written to standard error lands inside it: a
  // pipe takes up to PIPE_BUF bytes whole. Whatever part is not taken (EPIPE, ENOSPC...) is
  // dropped, never retried.
  ssize_t written = 0;
  do {
    written = ::write(STDERR_FILENO, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
}

void fatal(std::string_view line) {
  failure(line);
  std::exit(1);
}

}  // namespace kamdol::report
