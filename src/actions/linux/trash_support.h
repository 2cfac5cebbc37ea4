// Small helpers shared by the trash code; not part of its interface.
#pragma once

#include <unistd.h>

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

// Counts what was done and hands each failure to the sink as one line.
class Reporter {
 public:
  explicit Reporter(const ErrorSink& sink) : sink_(sink) {}

  void removed() { ++result_.removed; }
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
