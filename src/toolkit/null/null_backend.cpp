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

void NullBackend::addWatch(Watched& watched) {
  watched.timeoutId = schedule_.newId();
  watches_.push_back(&watched);
}

void NullBackend::removeWatch(Watched& watched) {
  drop(watched);
  watches_.erase(std::find(watches_.begin(), watches_.end(), &watched));
}

void NullBackend::arm(Watched& watched, int fd, short pollEvents,
                      std::optional<std::chrono::microseconds> timeout,
                      std::function<void()> ready) {
  watched.fd = fd;
  watched.events = pollEvents;
  watched.ready = std::move(ready);
  ++watched.generation;
  if (timeout) {
    schedule_.set(watched.timeoutId, Clock::now() + *timeout,
                  [this, &watched, generation = watched.generation] { fire(watched, generation); });
  } else {
    schedule_.cancel(watched.timeoutId);
  }
}

void NullBackend::drop(Watched& watched) {
  watched.ready = nullptr;
  schedule_.cancel(watched.timeoutId);
  ++watched.generation;
}

void NullBackend::fire(Watched& watched, std::uint64_t generation) {
  if (!watched.armed() || generation != watched.generation) {
    return;
  }
  auto ready = std::move(watched.ready);
  drop(watched);
  ready();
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
    Watched* watched;
    std::uint64_t generation;
  };
  std::vector<WaitEntry> entries;
  std::vector<Armed> armed;
  for (Watched* watched : watches_) {
    if (watched->armed() && watched->fd >= 0) {
      entries.push_back({watched->fd, watched->events});
      armed.push_back({watched, watched->generation});
    }
  }
  const bool watching = std::any_of(watches_.begin(), watches_.end(),
                                    [](const Watched* watched) { return watched->armed(); });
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
    Watched* watched = armed[i].watched;
    if (std::find(watches_.begin(), watches_.end(), watched) != watches_.end()) {
      fire(*watched, armed[i].generation);
    }
  }
  schedule_.runDue(Clock::now());
  return true;
}

}  // namespace kamdol::toolkit::null
