// Implements TrashChild. The pipe carries records of one kind byte, a 32-bit length and
// that many bytes: 'L' with a location's path, 'W' with a 64-bit count of entries removed.
// Any record is progress; the parent keeps the locations, to name the last one if the
// child gets stuck there and to have the next child leave out every one started.
#include "kamdol/actions/linux/trash_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "kamdol/actions/linux/trash_emptier.h"
#include "kamdol/actions/linux/trash_report.h"
#include "unique_fd.h"

namespace kamdol::actions {
namespace {

constexpr std::size_t kHeader = 1 + sizeof(std::uint32_t);

std::string durationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) {
    return std::to_string(duration.count() / 1000) + " s";
  }
  return std::to_string(duration.count()) + " ms";
}

void closeFd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// In the child: keeps standard error and the pipe `pipeFd`, moved to descriptor 3, points
// standard input and output at /dev/null, and closes everything else. Returns the pipe.
int keepOnlyThePipe(int pipeFd) {
  constexpr int kPipe = 3;
  if (pipeFd != kPipe && ::dup2(pipeFd, kPipe) < 0) {
    ::_exit(1);
  }
  // Whatever the parent had as 0 to 2, the pipe among them when they were closed there.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (null >= 0) {
      ::dup2(null, fd);
    } else {
      ::close(fd);
    }
  }
  if (pipeFd == STDERR_FILENO) {
    null >= 0 ? ::dup2(null, STDERR_FILENO) : ::close(STDERR_FILENO);
  }
  // NOTE: close_range(2) since Linux 5.9; before that, one close per possible number.
  if (::close_range(kPipe + 1, ~0U, 0) != 0) {
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (long fd = kPipe + 1; fd < (most > 0 ? most : 1024); ++fd) {
      ::close(static_cast<int>(fd));
    }
  }
  return kPipe;
}

}  // namespace

void TrashProgress::send(char kind, const void* data, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  std::string record(kHeader + size, '\0');
  record[0] = kind;
  std::memcpy(record.data() + 1, &length, sizeof length);
  std::memcpy(record.data() + kHeader, data, size);
  // One write per record: the parent reads whole records as long as they fit the pipe.
  std::size_t written = 0;
  while (written < record.size()) {
    const ssize_t rc = ::write(fd_, record.data() + written, record.size() - written);
    if (rc < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // the parent is gone or has given up on us; the work may as well go on
    }
    written += static_cast<std::size_t>(rc);
  }
}

bool TrashProgress::location(const std::string& path) {
  if (left_.count(path) != 0) {
    return false;
  }
  send('L', path.data(), path.size());
  return true;
}

void TrashProgress::working(std::size_t removed) {
  const auto value = static_cast<std::uint64_t>(removed);
  send('W', &value, sizeof value);
}

TrashChild::TrashChild(loop::FdWatch& watch, Work work, std::chrono::milliseconds stallTimeout,
                       report::Sink failures)
    : watch_(watch),
      work_(std::move(work)),
      stallTimeout_(stallTimeout),
      failures_(std::move(failures)) {}

TrashChild::~TrashChild() {
  abandon();
  reap();
}

void TrashChild::start(std::function<void()> done) {
  if (done_) {
    return;
  }
  done_ = done ? std::move(done) : [] {};
  tried_.clear();
  launch();
}

void TrashChild::launch() {
  reap();
  buffer_.clear();
  location_.clear();

  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const std::string why = std::generic_category().message(errno);
    failures_("cannot empty trash: no pipe to the emptier: " + why);
    watch_.watch(-1, POLLIN, std::chrono::microseconds(0), [this] { finish(); });
    return;
  }
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const std::string why = std::generic_category().message(errno);
    failures_("cannot empty trash: cannot start the emptier: " + why);
    watch_.watch(-1, POLLIN, std::chrono::microseconds(0), [this] { finish(); });
    return;
  }
  if (pid == 0) {
    // NOTE: the child of a threaded process may only rely on what fork leaves consistent;
    // glibc keeps malloc and stdio usable in the child, and the work touches nothing else
    // of the parent's (no window toolkit, no bus), nor could it: every descriptor but the
    // pipe and standard error is closed first. It ends with _exit, so no destructor or
    // exit handler of the parent's runs here. A fork, not a program started afresh: the
    // work is the caller's function, run with the parent's settings as they are.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a parent killed outright takes the child along
    if (::getppid() != parent) {
      ::_exit(1);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    readEnd.reset();
    TrashProgress progress(keepOnlyThePipe(writeEnd.release()), tried_);
    try {
      if (work_) {
        work_(progress);
      }
    } catch (...) {
      ::_exit(1);
    }
    std::fflush(stderr);
    ::_exit(0);
  }
  writeEnd.reset();
  fd_ = readEnd.release();
  pid_ = pid;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  arm();
}

void TrashChild::arm() {
  watch_.watch(fd_, POLLIN, std::chrono::duration_cast<std::chrono::microseconds>(stallTimeout_),
               [this] { readable(); });
}

void TrashChild::readable() {
  bool progressed = false;
  char chunk[65536];
  for (;;) {
    const ssize_t rc = ::read(fd_, chunk, sizeof chunk);
    if (rc > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(rc));
      progressed = true;
      continue;
    }
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc == 0) {
      // Every write end is closed: the child has ended.
      parse();
      stop();
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = 0;
      finish();
      return;
    }
    break;  // EAGAIN: all that was sent is read
  }
  if (progressed) {
    parse();
    arm();
    return;
  }
  // Woken with nothing to read: the stall timeout has passed without a word.
  const std::string reason = "no progress for " + durationText(stallTimeout_) + ", given up";
  std::string line;
  if (location_.empty()) {
    line = "cannot empty trash: " + reason + " before the first trash location";
  } else {
    line = trash::failureLine(location_, reason);
  }
  failures_(line);
  stop();
  kill();
  if (location_.empty()) {
    finish();  // stuck before any location: a fresh start would only get stuck again
  } else {
    launch();  // the rest, without the locations started so far
  }
}

void TrashChild::parse() {
  std::size_t at = 0;
  while (buffer_.size() - at >= kHeader) {
    std::uint32_t length = 0;
    std::memcpy(&length, buffer_.data() + at + 1, sizeof length);
    if (buffer_.size() - at - kHeader < length) {
      break;
    }
    if (buffer_[at] == 'L') {
      location_.assign(buffer_, at + kHeader, length);
      tried_.insert(location_);
    }
    at += kHeader + length;
  }
  buffer_.erase(0, at);
}

void TrashChild::finish() {
  watch_.unwatch();
  // Last, and from a moved-out copy: `done` may start the next emptying.
  auto done = std::move(done_);
  done_ = nullptr;
  if (done) {
    done();
  }
}

void TrashChild::stop() {
  // The watch goes before the descriptor it names.
  watch_.unwatch();
  closeFd(fd_);
}

void TrashChild::abandon() {
  if (!done_) {
    return;
  }
  done_ = nullptr;
  stop();
  kill();
}

void TrashChild::kill() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(pid_, SIGKILL);
  killed_.push_back(pid_);
  pid_ = 0;
  // A killed child is normally gone within microseconds; a short wait collects it here
  // rather than leaving it a zombie for the rest of the run.
  for (int i = 0; i < 50 && !killed_.empty(); ++i) {
    reap();
    if (!killed_.empty()) {
      ::usleep(1000);
    }
  }
}

void TrashChild::reap() {
  // Never waits: a child still in the kernel's hands after SIGKILL is collected later, or
  // by init once the program has ended.
  std::erase_if(killed_, [](pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) != 0;
  });
}

void emptyEveryTrashOfCurrentUser(TrashProgress& progress) {
  const trash::Progress hooks{
      .location = [&](const std::string& path) { return progress.location(path); },
      .working = [&](std::size_t removed) { progress.working(removed); }};
  trash::emptyAllTrashOfCurrentUser(hooks);
}

}  // namespace kamdol::actions
