// A descriptor watch that tells what a client asks of the loop, around any loop's watch:
// whether a watch is armed, with what timeout, and on which file. Through it the
// integration tests see, from outside a client, that it still waits for an answer (armed,
// with the reply's timeout), only listens for a signal (armed, without a timeout), or has
// let go of its connection (nothing armed, and the descriptor watched last closed).
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "kamdol/loop/fd_watch.h"

namespace kamdol::testing {

class ArmedWatch final : public loop::FdWatch {
 public:
  explicit ArmedWatch(std::unique_ptr<loop::FdWatch> watch) : watch_(std::move(watch)) {}

  void watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
             std::function<void()> ready) override {
    armed_ = true;
    timeout_ = timeout;
    fd_ = fd;
    file_ = fileOf(fd);
    if (file_) {
      files_.insert(*file_);
    }
    watch_->watch(fd, pollEvents, timeout, [this, ready = std::move(ready)] {
      armed_ = false;  // before the call, which may arm the next watch
      ready();
    });
  }
  void unwatch() override {
    armed_ = false;
    watch_->unwatch();
  }

  bool armed() const { return armed_; }
  // The timeout of the watch armed last; none when it waits for the descriptor alone.
  std::optional<std::chrono::microseconds> timeout() const { return timeout_; }
  // Whether the descriptor watched last is still open on the file it named then: false once
  // it has been closed, even when its number has gone to another file since.
  bool stillOpen() const { return file_ && fileOf(fd_) == file_; }
  // How many different files (bus connections, pipes) have been watched so far.
  std::size_t filesWatched() const { return files_.size(); }

 private:
  using File = std::pair<dev_t, ino_t>;
  static std::optional<File> fileOf(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
      return std::nullopt;
    }
    return File{status.st_dev, status.st_ino};
  }

  std::unique_ptr<loop::FdWatch> watch_;
  bool armed_ = false;
  std::optional<std::chrono::microseconds> timeout_;
  int fd_ = -1;
  std::optional<File> file_;
  std::set<File> files_;
};

}  // namespace kamdol::testing
