#include "kamdol/toolkit/null/null_backend.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "null_internal.h"

namespace kamdol::toolkit::null {

namespace {

std::optional<Clock::time_point> earliest(std::optional<Clock::time_point> a,
                                          std::optional<Clock::time_point> b) {
  if (!a) {
    return b;
  }
  if (!b) {
    return a;
  }
  return std::min(*a, *b);
}

}  // namespace

// A timer's wake-up: one alarm on the loop, replaced at each arm().
class NullTimerDriver : public TimerDriver {
 public:
  NullTimerDriver(NullBackend& backend, Timer& timer)
      : backend_(backend), timer_(timer), id_(backend.newId()) {}
  ~NullTimerDriver() override { disarm(); }
  NullTimerDriver(const NullTimerDriver&) = delete;
  NullTimerDriver& operator=(const NullTimerDriver&) = delete;

  Clock::time_point now() const override { return backend_.now(); }
  void arm(Clock::duration delay) override {
    backend_.setAlarm(id_, delay, [this] { timer_.fire(); });
  }
  void disarm() override { backend_.cancelAlarm(id_); }

 private:
  NullBackend& backend_;
  Timer& timer_;
  std::uint64_t id_;
};

NullFormPeer::NullFormPeer(Form& form, NullBackend& backend) : form_(form), backend_(backend) {}

NullFormPeer::~NullFormPeer() {
  if (backend_.mainPeer_ == this) {
    backend_.mainPeer_ = nullptr;
  }
}

void NullFormPeer::captionChanged() {
  captions_.push_back(form_.caption());
  if (backend_.onCaption) {
    backend_.onCaption(form_.caption());
  }
}

NullFdWatch::NullFdWatch(NullBackend& backend) : backend_(backend) {
  backend_.watches_.push_back(this);
}

NullFdWatch::~NullFdWatch() {
  auto& watches = backend_.watches_;
  watches.erase(std::find(watches.begin(), watches.end(), this));
}

void NullFdWatch::watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
                        std::function<void()> ready) {
  fd_ = fd;
  events_ = pollEvents;
  deadline_.reset();
  if (timeout) {
    deadline_ = backend_.now() + *timeout;
  }
  ready_ = std::move(ready);
  ++generation_;
}

void NullFdWatch::unwatch() {
  ready_ = nullptr;
  deadline_.reset();
  ++generation_;
}

NullBackend::NullBackend(std::vector<std::string> arguments, ClockKind clock)
    : arguments_(std::move(arguments)), clock_(clock) {}

NullBackend::~NullBackend() = default;

std::unique_ptr<FormPeer> NullBackend::createPeer(Form& form) {
  auto peer = std::make_unique<NullFormPeer>(form, *this);
  if (mainPeer_ == nullptr) {
    mainPeer_ = peer.get();
  }
  return peer;
}

std::unique_ptr<TimerDriver> NullBackend::createTimerDriver(Timer& timer) {
  return std::make_unique<NullTimerDriver>(*this, timer);
}

void NullBackend::messageBox(const std::string& title, const std::string& text) {
  messages_.push_back({title, text});
  if (whileMessageIsUp) {
    whileMessageIsUp();
  }
}

int NullBackend::run(Form& mainForm) {
  if (clock_ == ClockKind::kManual) {
    runDue();
    return 0;
  }
  while (!mainForm.closed()) {
    if (!runOnce()) {
      // Nothing left to wait for: nothing could ever close the form. The loop ends rather
      // than hang, and says so in its exit code.
      return 1;
    }
  }
  return 0;
}

bool NullBackend::pressKey(const KeyEvent& event) {
  return mainPeer_ != nullptr && mainPeer_->form().keyDown(event);
}

void NullBackend::click(Button& button) {
  if (mainPeer_ != nullptr) {
    mainPeer_->form().buttonClicked(button);
  }
}

void NullBackend::closeBox() {
  if (mainPeer_ != nullptr && !mainPeer_->closed()) {
    mainPeer_->closedNatively();
    mainPeer_->form().closedNatively();
  }
}

Clock::time_point NullBackend::now() const {
  return clock_ == ClockKind::kManual ? manualNow_ : Clock::now();
}

void NullBackend::advance(Clock::duration by) {
  const auto until = manualNow_ + by;
  for (auto next = nextWakeUp(); next && *next <= until; next = nextWakeUp()) {
    manualNow_ = std::max(manualNow_, *next);
    runDue();
  }
  manualNow_ = until;
}

void NullBackend::runLateAt(Clock::time_point when) {
  manualNow_ = std::max(manualNow_, when);
  runDue();
}

std::optional<Clock::time_point> NullBackend::nextWakeUp() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, alarm] : alarms_) {
    next = earliest(next, alarm.due);
  }
  for (const NullFdWatch* watch : watches_) {
    if (watch->armed()) {
      next = earliest(next, watch->deadline_);
    }
  }
  return next;
}

void NullBackend::callAfter(Clock::duration delay, std::function<void()> work) {
  setAlarm(newId(), delay, std::move(work));
}

bool NullBackend::watching() const {
  return std::any_of(watches_.begin(), watches_.end(),
                     [](const NullFdWatch* watch) { return watch->armed(); });
}

bool NullBackend::runOnce(std::optional<Clock::duration> maxWait) {
  if (!watching() && alarms_.empty() && !maxWait) {
    return false;
  }
  std::optional<Clock::time_point> until;
  if (maxWait) {
    until = now() + *maxWait;
  }
  until = earliest(until, nextWakeUp());

  struct Armed {
    NullFdWatch* watch;
    std::uint64_t generation;
  };
  std::vector<WaitEntry> entries;
  std::vector<Armed> armed;
  for (NullFdWatch* watch : watches_) {
    if (watch->armed()) {
      entries.push_back({watch->fd_, watch->events_});
      armed.push_back({watch, watch->generation_});
    }
  }
  if (clock_ == ClockKind::kManual) {
    // Descriptors are real, time is not: look without waiting, then jump to what is due.
    waitForDescriptors(entries, until ? std::optional(Clock::now()) : std::nullopt);
    const bool anyReady =
        std::any_of(entries.begin(), entries.end(), [](const WaitEntry& e) { return e.ready; });
    if (!anyReady && until) {
      manualNow_ = std::max(manualNow_, *until);
    }
  } else {
    waitForDescriptors(entries, until);
  }

  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].ready) {
      continue;
    }
    // A watch that an earlier callback of this round dropped, re-armed or destroyed is
    // left alone: what was seen ready belongs to the old watch.
    NullFdWatch* watch = armed[i].watch;
    const bool live = std::find(watches_.begin(), watches_.end(), watch) != watches_.end();
    if (live && watch->armed() && watch->generation_ == armed[i].generation) {
      // One-shot: disarmed before the call, which usually arms the next watch.
      auto ready = std::move(watch->ready_);
      watch->unwatch();
      ready();
    }
  }
  runDue();
  return true;
}

void NullBackend::runUntilIdle() {
  while (runOnce()) {
  }
}

void NullBackend::setAlarm(std::uint64_t id, Clock::duration delay, std::function<void()> work) {
  alarms_[id] = Alarm{now() + delay, nextOrder_++, std::move(work)};
}

void NullBackend::runDue() {
  const auto at = now();

  std::vector<std::pair<NullFdWatch*, std::uint64_t>> timedOut;
  for (NullFdWatch* watch : watches_) {
    if (watch->armed() && watch->deadline_ && *watch->deadline_ <= at) {
      timedOut.emplace_back(watch, watch->generation_);
    }
  }
  for (auto [watch, generation] : timedOut) {
    const bool live = std::find(watches_.begin(), watches_.end(), watch) != watches_.end();
    if (live && watch->armed() && watch->generation_ == generation) {
      auto ready = std::move(watch->ready_);
      watch->unwatch();
      ready();
    }
  }

  std::vector<std::tuple<Clock::time_point, std::uint64_t, std::uint64_t>> due;  // due, order, id
  for (const auto& [id, alarm] : alarms_) {
    if (alarm.due <= at) {
      due.emplace_back(alarm.due, alarm.order, id);
    }
  }
  std::sort(due.begin(), due.end());
  for (const auto& [when, order, id] : due) {
    const auto found = alarms_.find(id);
    // An alarm re-armed or cancelled by an earlier one of this round is not this one.
    if (found == alarms_.end() || found->second.order != order) {
      continue;
    }
    auto work = std::move(found->second.work);
    alarms_.erase(found);
    work();
  }
}

}  // namespace kamdol::toolkit::null
