// Runs the trash emptier in child processes, beside the event loop, each under a watchdog
// of its own, and the whole emptying under one bound.
//
// A volume whose server has stalled (a FUSE file system, a phone over MTP) blocks the first
// look at it in an uninterruptible wait, for good; in the program's own process that would
// freeze the window and stop the shutdown that was to follow. So the program forks before
// touching any volume, and the children do the emptying. Each child walks every trash
// location in the same order and asks the parent, over its own socket, for each location
// (and each trash directory, by device and inode) before it touches it: the parent gives
// each to the first child that asks, so every trash is emptied by one child only, and
// one child holding a slow or stuck volume leaves the others to go on with the rest. A
// child also tells the parent, at most every 100 ms, that its file-system calls are coming
// back, however slowly and whatever they answer.
//
// How many at a time: up to kWorking children whose calls come back. A child that has not
// been heard from for a tenth of the stall timeout no longer counts among them, so the next
// child starts beside it; at most kMostChildren run at once. A child that has not been
// heard from for the stall timeout is killed (a FUSE wait gives way to SIGKILL while the
// server has not taken the request) and the location it was stuck in is named in one line.
// So stuck volumes cost about one stall timeout together, not one each.
//
// However the children go, the emptying ends by the total bound: past it every child is
// killed, what is left stays where it is, one line says so, and `done` runs. A trash that
// simply takes long is emptied to the end within that bound.
//
// Each child closes every descriptor but its socket and standard error before it touches
// anything: a copy of the window's display connection, of a bus socket or of logind's
// inhibitor lock would otherwise live as long as the child, and a lock let go of by the
// window would stay held while a volume is being emptied. Children write their own lines
// to standard error, one write each, so lines of different trash directories come in the
// order their emptying ended, never one inside another.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "kamdol/loop/fd_watch.h"
#include "kamdol/report/report.h"

namespace kamdol::actions {

// The child's side of its socket, handed to the work it runs.
class TrashProgress {
 public:
  using Directory = std::pair<dev_t, ino_t>;
  // `taken` and `takenDirectories`, when given, hold what was given out before this child
  // started: those it leaves without asking.
  explicit TrashProgress(int fd, const std::set<std::string>* taken = nullptr,
                         const std::set<Directory>* takenDirectories = nullptr)
      : fd_(fd), taken_(taken), takenDirectories_(takenDirectories) {}
  // A trash location (a trash directory, or the volume being looked at) is to be started:
  // true, once the parent has given it to this child, when the work should go on with it;
  // false when another child of this emptying has it (done, under way, or stuck in it).
  bool location(const std::string& path);
  // A trash directory, by device and inode, is to be emptied: true when no other child of
  // this emptying has taken it, reached through another mount of the same file system.
  bool directory(dev_t device, ino_t inode);
  // The work's calls are coming back; `removed` entries are gone so far.
  void working(std::size_t removed);

 private:
  bool ask(char kind, const void* data, std::size_t size);
  bool send(char kind, const void* data, std::size_t size);
  int fd_;
  const std::set<std::string>* taken_;
  const std::set<Directory>* takenDirectories_;
};

class TrashChild {
 public:
  // Runs in each child, which shares the parent's standard error: what it reports there
  // (report::failure) reaches the user as the parent's own lines do.
  using Work = std::function<void(TrashProgress& progress)>;

  static constexpr std::chrono::milliseconds kStallTimeout{10'000};
  static constexpr std::chrono::milliseconds kTotalBound{600'000};
  static constexpr std::size_t kWorking = 4;
  static constexpr std::size_t kMostChildren = 24;

  // `watch` (the event loop's, and only for this) must outlive the object; failures go to
  // `failures`. A child is given up after `stallTimeout` without a word, the whole emptying
  // after `totalBound`.
  TrashChild(loop::FdWatch& watch, Work work,
             std::chrono::milliseconds stallTimeout = kStallTimeout,
             report::Sink failures = report::failure,
             std::chrono::milliseconds totalBound = kTotalBound);
  TrashChild(const TrashChild&) = delete;
  TrashChild& operator=(const TrashChild&) = delete;
  // Kills the children still running.
  ~TrashChild();

  // Forks the first child and returns at once; `done` runs from the loop when every child
  // has ended or been given up on, or when the total bound has passed. A fork that fails is
  // reported, and `done` still runs from the loop. Ignored while an emptying runs.
  void start(std::function<void()> done);
  // Kills the children, if any run; `done` will not run.
  void abandon();

 private:
  using Clock = std::chrono::steady_clock;
  struct Child {
    pid_t pid = 0;
    int fd = -1;
    std::string buffer;
    std::string location;  // the last one it was given
    bool given = false;    // it has been given a location
    Clock::time_point heard;
  };

  bool launch();
  void arm();
  void step();
  // False when the child has ended.
  bool read(Child& child);
  void parse(Child& child);
  void answer(Child& child, bool yes);
  void giveUp(Child& child);
  void giveUpAll();
  bool mayStartMore() const;
  void startMore();
  std::size_t working(Clock::time_point now) const;
  void finish();
  void stopAll();
  void close(Child& child);
  void killChildren(std::vector<pid_t> pids);
  void reap();

  loop::FdWatch& watch_;
  Work work_;
  std::chrono::milliseconds stallTimeout_;
  std::chrono::milliseconds quietAfter_;
  std::chrono::milliseconds totalBound_;
  report::Sink failures_;
  std::function<void()> done_;
  int epoll_ = -1;
  Clock::time_point deadline_;
  std::vector<Child> children_;
  bool exhausted_ = false;       // a child has walked every location: none needs another
  std::set<std::string> given_;  // every location given out in this emptying
  std::set<TrashProgress::Directory> directories_;  // every trash directory given out
  std::vector<pid_t> killed_;                       // killed children not yet reaped
};

// The program's work for each child: every trash of the user running it, on every mounted
// volume (trash::emptyAllTrashOfCurrentUser), each location and trash directory asked of
// the parent and the calls coming back told to it through `progress`.
void emptyEveryTrashOfCurrentUser(TrashProgress& progress);

}  // namespace kamdol::actions
