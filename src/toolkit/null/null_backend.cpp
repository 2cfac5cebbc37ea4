#include "kamdol/toolkit/null/null_backend.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "null_internal.h"

namespace kamdol::toolkit::null {

// A form's window that shows itself as a line of text per caption.
class NullFormPeer : public FormPeer {
 public:
  NullFormPeer(Form& form, NullBackend& backend) : form_(form), backend_(backend) {}
  ~NullFormPeer() override {
    if (backend_.mainPeer_ == this) {
      backend_.mainPeer_ = nullptr;
    }
  }
  NullFormPeer(const NullFormPeer&) = delete;
  NullFormPeer& operator=(const NullFormPeer&) = delete;

  // Flushed line by line: whoever reads the output sees each change as it happens.
  void captionChanged() override { backend_.out_ << "caption: " << form_.caption() << std::endl; }
  void controlChanged(Control&) override {}
  void focusChanged(Control*) override {}
  void centre() override {}
  void show() override {}
  void setKeptOnTop(bool) override {}
  void restore() override {}
  void close() override { closed_ = true; }
  void* nativeHandle() override { return this; }

  // The system closes the window, once.
  void closeNatively() {
    if (!closed_) {
      closed_ = true;
      form_.closedNatively();
    }
  }

 private:
  Form& form_;
  NullBackend& backend_;
  bool closed_ = false;
};

// A timer's wake-up: one entry of the loop's schedule, replaced at each arm().
class NullTimerDriver : public TimerDriver {
 public:
  NullTimerDriver(Schedule& schedule, Timer& timer)
      : schedule_(schedule), timer_(timer), id_(schedule.newId()) {}
  ~NullTimerDriver() override { disarm(); }
  NullTimerDriver(const NullTimerDriver&) = delete;
  NullTimerDriver& operator=(const NullTimerDriver&) = delete;

  Clock::time_point now() const override { return Clock::now(); }
  void arm(Clock::duration delay) override {
    schedule_.set(id_, Clock::now() + delay, [this] { timer_.fire(); });
  }
  void disarm() override { schedule_.cancel(id_); }

 private:
  Schedule& schedule_;
  Timer& timer_;
  Schedule::Id id_;
};

// One descriptor watch on the loop, with FdWatch's one-shot contract; its timeout is an
// entry of the loop's schedule.
class NullFdWatch final : public actions::FdWatch {
 public:
  explicit NullFdWatch(NullBackend& backend)
      : backend_(backend), timeoutId_(backend.schedule_.newId()) {
    backend_.watches_.push_back(this);
  }
  ~NullFdWatch() override {
    unwatch();
    auto& watches = backend_.watches_;
    watches.erase(std::find(watches.begin(), watches.end(), this));
  }
  NullFdWatch(const NullFdWatch&) = delete;
  NullFdWatch& operator=(const NullFdWatch&) = delete;

  void watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
             std::function<void()> ready) override {
    fd_ = fd;
    events_ = pollEvents;
    ready_ = std::move(ready);
    ++generation_;
    if (timeout) {
      backend_.schedule_.set(timeoutId_, Clock::now() + *timeout,
                             [this, generation = generation_] { fire(generation); });
    } else {
      backend_.schedule_.cancel(timeoutId_);
    }
  }
  void unwatch() override {
    ready_ = nullptr;
    backend_.schedule_.cancel(timeoutId_);
    ++generation_;
  }

  bool armed() const { return static_cast<bool>(ready_); }
  int fd() const { return fd_; }
  short events() const { return events_; }
  std::uint64_t generation() const { return generation_; }

  // Runs `ready` if the watch is still the one armed as `generation`. One-shot: disarmed
  // before the call, which usually arms the next watch.
  void fire(std::uint64_t generation) {
    if (!armed() || generation != generation_) {
      return;
    }
    auto ready = std::move(ready_);
    unwatch();
    ready();
  }

 private:
  NullBackend& backend_;
  Schedule::Id timeoutId_;
  int fd_ = -1;
  short events_ = 0;
  std::function<void()> ready_;
  std::uint64_t generation_ = 0;  // counts watch() calls, so a stale readiness is dropped
};

NullBackend::NullBackend(std::vector<std::string> arguments, std::ostream& out)
    : arguments_(std::move(arguments)), out_(out) {}

NullBackend::~NullBackend() = default;

std::unique_ptr<FormPeer> NullBackend::createPeer(Form& form) {
  auto peer = std::make_unique<NullFormPeer>(form, *this);
  if (mainPeer_ == nullptr) {
    mainPeer_ = peer.get();
  }
  return peer;
}

std::unique_ptr<TimerDriver> NullBackend::createTimerDriver(Timer& timer) {
  return std::make_unique<NullTimerDriver>(schedule_, timer);
}

std::unique_ptr<actions::FdWatch> NullBackend::createFdWatch() {
  return std::make_unique<NullFdWatch>(*this);
}

void NullBackend::messageBox(const std::string&, const std::string& text) {
  out_ << "message: " << text << std::endl;
}

int NullBackend::run(Form& mainForm) {
  while (!mainForm.closed()) {
    if (!runOnce()) {
      // Nothing left to wait for: nothing could ever close the form. The loop ends rather
      // than hang, and says so in its exit code.
      return 1;
    }
  }
  return 0;
}

void NullBackend::callAfter(Clock::duration delay, std::function<void()> work) {
  schedule_.set(schedule_.newId(), Clock::now() + delay, std::move(work));
}

void NullBackend::endSession() {
  if (mainPeer_ != nullptr) {
    mainPeer_->closeNatively();
  }
}

bool NullBackend::runOnce(std::optional<Clock::duration> maxWait) {
  struct Armed {
    NullFdWatch* watch;
    std::uint64_t generation;
  };
  std::vector<WaitEntry> entries;
  std::vector<Armed> armed;
  for (NullFdWatch* watch : watches_) {
    if (watch->armed() && watch->fd() >= 0) {
      entries.push_back({watch->fd(), watch->events()});
      armed.push_back({watch, watch->generation()});
    }
  }
  const bool watching = std::any_of(watches_.begin(), watches_.end(),
                                    [](const NullFdWatch* watch) { return watch->armed(); });
  if (!watching && schedule_.empty() && !maxWait) {
    return false;
  }
  std::optional<Clock::time_point> until = schedule_.next();
  if (maxWait) {
    until = std::min(until.value_or(Clock::time_point::max()), Clock::now() + *maxWait);
  }
  waitForDescriptors(entries, until);

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].ready) {
      continue;
    }
    // A watch that an earlier callback of this round dropped, re-armed or destroyed is
    // left alone: what was seen ready belongs to the old watch.
    NullFdWatch* watch = armed[i].watch;
    if (std::find(watches_.begin(), watches_.end(), watch) != watches_.end()) {
      watch->fire(armed[i].generation);
    }
  }
  schedule_.runDue(Clock::now());
  return true;
}

}  // namespace kamdol::toolkit::null
