// NullFdWatch: FdWatch on the null backend's loop, with FdWatch's one-shot contract; the
// loop keeps its state (Watched) and polls its descriptor.
#include "kamdol/toolkit/null/null_fd_watch.h"

#include "null_internal.h"

namespace kamdol::toolkit::null {

class NullFdWatch final : public loop::FdWatch {
 public:
  explicit NullFdWatch(NullBackend& backend) : backend_(backend) { backend_.addWatch(watched_); }
  ~NullFdWatch() override { backend_.removeWatch(watched_); }
  NullFdWatch(const NullFdWatch&) = delete;
  NullFdWatch& operator=(const NullFdWatch&) = delete;

  void watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
             std::function<void()> ready) override {
    backend_.arm(watched_, fd, pollEvents, timeout, std::move(ready));
  }
  void unwatch() override { backend_.drop(watched_); }

 private:
  NullBackend& backend_;
  Watched watched_;
};

std::unique_ptr<loop::FdWatch> makeFdWatch(NullBackend& backend) {
  return std::make_unique<NullFdWatch>(backend);
}

}  // namespace kamdol::toolkit::null
