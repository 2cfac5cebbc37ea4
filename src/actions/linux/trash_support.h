// Small helpers shared by the trash code; not part of its interface.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "kamdol/actions/linux/trash_report.h"

namespace kamdol::actions::trash {

// Owns one file descriptor.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset(std::exchange(other.fd_, -1));
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

inline std::string errnoText(int err) {
  return std::system_category().message(err);
}

// Removals between two calls of Progress::removed.
inline constexpr std::size_t kProgressBatch = 1000;

// Counts what was done and hands each failure to the sink as one line.
class Reporter {
 public:
  explicit Reporter(const ErrorSink& sink) : sink_(sink) {}
  // Also tells `progress` after every kProgressBatch removals, with the count so far
  // starting at `removedBefore` (what earlier trash directories of the same run removed).
  Reporter(const ErrorSink& sink, const Progress& progress, std::size_t removedBefore)
      : sink_(sink),
        onRemoved_(progress.removed ? &progress.removed : nullptr),
        removedBefore_(removedBefore) {}
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  void removed() {
    ++result_.removed;
    if (onRemoved_ != nullptr && ++unreported_ == kProgressBatch) {
      flushProgress();
    }
  }
  // Tells the progress of removals not yet told, as when one trash directory is done.
  void flushProgress() {
    if (onRemoved_ != nullptr && unreported_ != 0) {
      unreported_ = 0;
      (*onRemoved_)(removedBefore_ + result_.removed);
    }
  }
  void fail(std::string_view path, std::string_view reason) {
    ++result_.failed;
    if (sink_) {
      sink_(failureLine(path, reason));
    }
  }
  void fail(std::string_view path, int err) { fail(path, errnoText(err)); }

  const EmptyResult& result() const { return result_; }

 private:
  const ErrorSink& sink_;
  const std::function<void(std::size_t)>* onRemoved_ = nullptr;
  std::size_t removedBefore_ = 0;
  std::size_t unreported_ = 0;
  EmptyResult result_;
};

// `parent` + "/" + `name`, without doubling the slash of "/".
inline std::string joinPath(std::string_view parent, std::string_view name) {
  std::string path(parent);
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  path += name;
  return path;
}

}  // namespace kamdol::actions::trash
