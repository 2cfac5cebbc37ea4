// A descriptor watch that tells whether it is armed, around any loop's watch: the
// integration tests check that a client lets go of the loop once it has nothing to wait
// for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "kamdol/loop/fd_watch.h"

namespace kamdol::testing {

class ArmedWatch final : public loop::FdWatch {
 public:
  explicit ArmedWatch(std::unique_ptr<loop::FdWatch> watch) : watch_(std::move(watch)) {}

  void watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
             std::function<void()> ready) override {
    armed_ = true;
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

 private:
  std::unique_ptr<loop::FdWatch> watch_;
  bool armed_ = false;
};

}  // namespace kamdol::testing
