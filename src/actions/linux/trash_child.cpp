// Implements TrashChild. Each child's socket carries records of one kind byte, a 32-bit
// length and that many bytes: 'L' with a location's path and 'D' with a trash directory's
// 64-bit device and inode, each answered by the parent with one byte ('y': go on with it,
// 'n': leave it), and 'W' with a 64-bit count of entries removed. Any record is progress.
#include "kamdol/actions/linux/trash_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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
  const auto count = duration.count();
  if (count % 60'000 == 0) {
    return std::to_string(count / 60'000) + " min";
  }
  if (count % 1000 == 0) {
    return std::to_string(count / 1000) + " s";
  }
  return std::to_string(count) + " ms";
}

// In the child: keeps standard error and the socket `socketFd`, moved to descriptor 3,
// points standard input and output at /dev/null, and closes everything else. Returns the
// socket.
int keepOnlyTheSocket(int socketFd) {
  constexpr int kSocket = 3;
  if (socketFd != kSocket && ::dup2(socketFd, kSocket) < 0) {
    ::_exit(1);
  }
  // Whatever the parent had as 0 to 2, the socket among them when they were closed there.
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (null >= 0) {
      ::dup2(null, fd);
    } else {
      ::close(fd);
    }
  }
  if (socketFd == STDERR_FILENO) {
    null >= 0 ? ::dup2(null, STDERR_FILENO) : ::close(STDERR_FILENO);
  }
  // NOTE: close_range(2) since Linux 5.9; before that, one close per possible number.
  if (::close_range(kSocket + 1, ~0U, 0) != 0) {
    const long most = ::sysconf(_SC_OPEN_MAX);
    for (long fd = kSocket + 1; fd < (most > 0 ? most : 1024); ++fd) {
      ::close(static_cast<int>(fd));
    }
  }
  return kSocket;
}

}  // namespace

bool TrashProgress::send(char kind, const void* data, std::size_t size) {
  const auto length = static_cast<std::uint32_t>(size);
  std::string record(kHeader + size, '\0');
  record[0] = kind;
  std::memcpy(record.data() + 1, &length, sizeof length);
  std::memcpy(record.data() + kHeader, data, size);
  std::size_t written = 0;
  while (written < record.size()) {
    // MSG_NOSIGNAL: a parent that is gone costs this child no signal.
    const ssize_t rc = ::send(fd_, record.data() + written, record.size() - written, MSG_NOSIGNAL);
    if (rc < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;  // the parent is gone or has given up on us
    }
    written += static_cast<std::size_t>(rc);
  }
  return true;
}

bool TrashProgress::ask(char kind, const void* data, std::size_t size) {
  if (!send(kind, data, size)) {
    return false;
  }
  char reply = 0;
  for (;;) {
    const ssize_t rc = ::read(fd_, &reply, 1);
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    // Without an answer nothing more is ours to touch.
    return rc == 1 && reply == 'y';
  }
}

bool TrashProgress::location(const std::string& path) {
  if (taken_ != nullptr && taken_->count(path) != 0) {
    return false;
  }
  return ask('L', path.data(), path.size());
}

bool TrashProgress::directory(dev_t device, ino_t inode) {
  if (takenDirectories_ != nullptr && takenDirectories_->count({device, inode}) != 0) {
    return false;
  }
  const std::uint64_t values[2] = {static_cast<std::uint64_t>(device),
                                   static_cast<std::uint64_t>(inode)};
  return ask('D', values, sizeof values);
}

void TrashProgress::working(std::size_t removed) {
  const auto value = static_cast<std::uint64_t>(removed);
  send('W', &value, sizeof value);
}

TrashChild::TrashChild(loop::FdWatch& watch, Work work, std::chrono::milliseconds stallTimeout,
                       report::Sink failures, std::chrono::milliseconds totalBound)
    : watch_(watch),
      work_(std::move(work)),
      stallTimeout_(stallTimeout),
      quietAfter_(std::max(stallTimeout / 10, std::chrono::milliseconds(1))),
      totalBound_(totalBound),
      failures_(std::move(failures)) {}

TrashChild::~TrashChild() {
  abandon();
  reap();
  if (epoll_ >= 0) {
    ::close(epoll_);
  }
}

void TrashChild::start(std::function<void()> done) {
  if (done_) {
    return;
  }
  done_ = done ? std::move(done) : [] {};
  given_.clear();
  directories_.clear();
  exhausted_ = false;
  deadline_ = Clock::now() + totalBound_;
  reap();
  if (epoll_ < 0) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  }
  if (epoll_ < 0) {
    const std::string why = std::generic_category().message(errno);
    failures_("cannot empty trash: cannot watch the emptiers: " + why);
  } else if (launch()) {
    arm();
    return;
  }
  watch_.watch(-1, POLLIN, std::chrono::microseconds(0), [this] { finish(); });
}

bool TrashChild::launch() {
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    const std::string why = std::generic_category().message(errno);
    failures_("cannot empty trash: no socket to the emptier: " + why);
    return false;
  }
  UniqueFd ours(fds[0]);
  UniqueFd theirs(fds[1]);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    const std::string why = std::generic_category().message(errno);
    failures_("cannot empty trash: cannot start the emptier: " + why);
    return false;
  }
  if (pid == 0) {
    // NOTE: the child of a threaded process may only rely on what fork leaves consistent;
    // glibc keeps malloc and stdio usable in the child, and the work touches nothing else
    // of the parent's (no window toolkit, no bus), nor could it: every descriptor but the
    // socket and standard error is closed first. It ends with _exit, so no destructor or
    // exit handler of the parent's runs here. A fork, not a program started afresh: the
    // work is the caller's function, run with the parent's settings as they are.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // a parent killed outright takes the child along
    if (::getppid() != parent) {
      ::_exit(1);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ours.reset();
    // The child's copies of what was given out before the fork spare it the asking.
    TrashProgress progress(keepOnlyTheSocket(theirs.release()), &given_, &directories_);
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
  theirs.reset();
  const int fd = ours.release();
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
  Child child;
  child.pid = pid;
  child.fd = fd;
  child.heard = Clock::now();
  children_.push_back(std::move(child));
  return true;
}

bool TrashChild::mayStartMore() const {
  return !exhausted_ && children_.size() < kMostChildren &&
         std::all_of(children_.begin(), children_.end(), [](const Child& c) { return c.given; });
}

std::size_t TrashChild::working(Clock::time_point now) const {
  return static_cast<std::size_t>(
      std::count_if(children_.begin(), children_.end(),
                    [&](const Child& c) { return !c.given || now - c.heard < quietAfter_; }));
}

void TrashChild::startMore() {
  // One child at a time until it has been given a location: a child that finds nothing to
  // start would leave the next one nothing either.
  while (mayStartMore() && working(Clock::now()) < kWorking) {
    if (!launch()) {
      exhausted_ = true;  // reported; the children there go on with the rest
    }
  }
}

void TrashChild::arm() {
  const auto now = Clock::now();
  auto next = deadline_;
  const bool more = mayStartMore();
  for (const Child& child : children_) {
    next = std::min(next, child.heard + stallTimeout_);
    // When a child falls quiet, another may start beside it.
    if (more && child.given && now - child.heard < quietAfter_) {
      next = std::min(next, child.heard + quietAfter_);
    }
  }
  const auto wait = std::max(next - now, Clock::duration::zero());
  watch_.watch(epoll_, POLLIN, std::chrono::ceil<std::chrono::microseconds>(wait),
               [this] { step(); });
}

void TrashChild::step() {
  // Level-triggered: what epoll_wait hands back here is read below, as is every child.
  epoll_event events[kMostChildren];
  while (::epoll_wait(epoll_, events, static_cast<int>(kMostChildren), 0) < 0 && errno == EINTR) {
  }
  for (std::size_t i = 0; i < children_.size();) {
    if (read(children_[i])) {
      ++i;
      continue;
    }
    Child child = std::move(children_[i]);
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(i));
    close(child);
    int status = 0;
    while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that has walked to the end found every location given out; one that ended
    // otherwise before it was given any would leave the next no better off.
    if ((WIFEXITED(status) && WEXITSTATUS(status) == 0) || !child.given) {
      exhausted_ = true;
    }
  }

  const auto now = Clock::now();
  if (now >= deadline_ && !children_.empty()) {
    giveUpAll();
    finish();
    return;
  }
  std::vector<Child> stuck;
  for (auto it = children_.begin(); it != children_.end();) {
    if (now - it->heard >= stallTimeout_) {
      stuck.push_back(std::move(*it));
      it = children_.erase(it);
    } else {
      ++it;
    }
  }
  for (Child& child : stuck) {
    giveUp(child);
  }
  startMore();
  if (children_.empty()) {
    finish();
    return;
  }
  arm();
}

bool TrashChild::read(Child& child) {
  bool progressed = false;
  char chunk[65536];
  for (;;) {
    const ssize_t rc = ::read(child.fd, chunk, sizeof chunk);
    if (rc > 0) {
      child.buffer.append(chunk, static_cast<std::size_t>(rc));
      progressed = true;
      continue;
    }
    if (rc < 0 && errno == EINTR) {
      continue;
    }
    if (rc == 0) {
      parse(child);  // every end of the socket is closed: the child has ended
      return false;
    }
    break;  // EAGAIN: all that was sent is read
  }
  if (progressed) {
    child.heard = Clock::now();
    parse(child);
  }
  return true;
}

void TrashChild::parse(Child& child) {
  std::size_t at = 0;
  std::string& buffer = child.buffer;
  while (buffer.size() - at >= kHeader) {
    std::uint32_t length = 0;
    std::memcpy(&length, buffer.data() + at + 1, sizeof length);
    if (buffer.size() - at - kHeader < length) {
      break;
    }
    const char* payload = buffer.data() + at + kHeader;
    if (buffer[at] == 'L') {
      std::string path(payload, length);
      const bool yes = given_.insert(path).second;
      if (yes) {
        child.location = std::move(path);
        child.given = true;
      }
      answer(child, yes);
    } else if (buffer[at] == 'D') {
      std::uint64_t values[2] = {0, 0};
      std::memcpy(values, payload, std::min<std::size_t>(length, sizeof values));
      answer(child,
             directories_.emplace(static_cast<dev_t>(values[0]), static_cast<ino_t>(values[1]))
                 .second);
    }
    at += kHeader + length;
  }
  buffer.erase(0, at);
}

void TrashChild::answer(Child& child, bool yes) {
  const char reply = yes ? 'y' : 'n';
  // The child waits for this byte, so there is room for it; one that has gone needs none.
  while (::send(child.fd, &reply, 1, MSG_NOSIGNAL) < 0 && errno == EINTR) {
  }
}

void TrashChild::giveUp(Child& child) {
  const std::string reason = "no progress for " + durationText(stallTimeout_) + ", given up";
  if (child.location.empty()) {
    failures_("cannot empty trash: " + reason + " before the first trash location");
    exhausted_ = true;  // stuck before any location: a fresh start would only get stuck again
  } else {
    failures_(trash::failureLine(child.location, reason));
  }
  close(child);
  killChildren({child.pid});
}

void TrashChild::giveUpAll() {
  std::string reason = "not done within " + durationText(totalBound_) + ", given up";
  const auto located =
      std::find_if(children_.begin(), children_.end(), [](const Child& c) { return c.given; });
  if (located == children_.end()) {
    failures_("cannot empty trash: " + reason);
  } else {
    const auto others =
        std::count_if(located + 1, children_.end(), [](const Child& c) { return c.given; });
    if (others > 0) {
      reason += " with " + std::to_string(others) + " more location" + (others > 1 ? "s" : "") +
                " under way";
    }
    failures_(trash::failureLine(located->location, reason));
  }
  stopAll();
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

void TrashChild::stopAll() {
  std::vector<pid_t> pids;
  for (Child& child : children_) {
    close(child);
    pids.push_back(child.pid);
  }
  children_.clear();
  killChildren(std::move(pids));
}

void TrashChild::abandon() {
  if (!done_) {
    return;
  }
  done_ = nullptr;
  watch_.unwatch();
  stopAll();
}

void TrashChild::close(Child& child) {
  if (child.fd >= 0) {
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, child.fd, nullptr);
    ::close(child.fd);
    child.fd = -1;
  }
}

void TrashChild::killChildren(std::vector<pid_t> pids) {
  for (const pid_t pid : pids) {
    ::kill(pid, SIGKILL);
    killed_.push_back(pid);
  }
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
  trash::emptyAllTrashOfCurrentUser(
      hooks, [&](dev_t device, ino_t inode) { return progress.directory(device, inode); });
}

}  // namespace kamdol::actions
