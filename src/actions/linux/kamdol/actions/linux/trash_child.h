// Runs the trash emptier in a child process, beside the event loop, under a watchdog.
//
// A volume whose server has stalled (a FUSE file system, a phone over MTP) blocks the first
// look at it in an uninterruptible wait, for good; in the program's own process that would
// freeze the window and stop the shutdown that was to follow. So the program forks before
// touching any volume, and the child does the emptying and tells the parent, through a
// pipe, each trash location it starts and, at most every 100 ms, that its file-system
// calls are coming back, however slowly and whatever they answer. The parent watches the
// pipe from its event loop: when nothing comes for the stall timeout, the child is killed
// (a FUSE wait gives way to SIGKILL) and the location it was stuck in is named in one
// reported line. A fresh child then goes on with the locations after it, each
// with the whole timeout again, so a stuck volume costs only itself.
//
// The child closes every descriptor but its pipe and standard error before it touches
// anything: a copy of the window's display connection, of a bus socket or of logind's
// inhibitor lock would otherwise live as long as the child, and a lock let go of by the
// window would stay held while a volume is being emptied.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "kamdol/loop/fd_watch.h"
#include "kamdol/report/report.h"

namespace kamdol::actions {

// The child's side of the pipe, handed to the work it runs.
class TrashProgress {
 public:
  // `left` holds the locations that earlier children of the same emptying started.
  TrashProgress(int fd, const std::set<std::string>& left) : fd_(fd), left_(left) {}
  // A trash location (a trash directory, or the volume being looked at) is to be started:
  // true, once the parent has been told, when the work should go on with it; false when an
  // earlier child of this emptying has been there already (done, or stuck in it).
  bool location(const std::string& path);
  // The work's calls are coming back; `removed` entries are gone so far.
  void working(std::size_t removed);

 private:
  void send(char kind, const void* data, std::size_t size);
  int fd_;
  const std::set<std::string>& left_;
};

class TrashChild {
 public:
  // Runs in the child, which shares the parent's standard error: what it reports there
  // (report::failure) reaches the user as the parent's own lines do.
  using Work = std::function<void(TrashProgress& progress)>;

  static constexpr std::chrono::milliseconds kStallTimeout{10'000};

  // `watch` (the event loop's, and only for this) must outlive the object; failures go to
  // `failures`.
  TrashChild(loop::FdWatch& watch, Work work,
             std::chrono::milliseconds stallTimeout = kStallTimeout,
             report::Sink failures = report::failure);
  TrashChild(const TrashChild&) = delete;
  TrashChild& operator=(const TrashChild&) = delete;
  // Kills a child still running.
  ~TrashChild();

  // Forks the child and returns at once; `done` runs from the loop when the work has
  // ended, past every location given up on. A fork that fails is reported, and `done`
  // still runs from the loop. Ignored while a child runs.
  void start(std::function<void()> done);
  // Kills the child, if one runs; `done` will not run.
  void abandon();

 private:
  void launch();
  void arm();
  void readable();
  void parse();
  void finish();
  void stop();
  void kill();
  void reap();

  loop::FdWatch& watch_;
  Work work_;
  std::chrono::milliseconds stallTimeout_;
  report::Sink failures_;
  std::function<void()> done_;
  pid_t pid_ = 0;
  int fd_ = -1;
  std::string buffer_;
  std::string location_;         // the last one the running child started
  std::set<std::string> tried_;  // every location started by this emptying's children
  std::vector<pid_t> killed_;    // killed children not yet reaped
};

// The program's work for the child: every trash of the user running it, on every mounted
// volume (trash::emptyAllTrashOfCurrentUser), each location and the calls coming back told
// to the parent through `progress`.
void emptyEveryTrashOfCurrentUser(TrashProgress& progress);

}  // namespace kamdol::actions
