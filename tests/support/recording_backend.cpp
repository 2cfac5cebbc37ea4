#include "recording_backend.h"

#include <algorithm>
#include <utility>

namespace kamdol::testing {

// A timer's wake-up on the manual clock, replaced at each arm().
class ManualTimerDriver : public toolkit::TimerDriver {
 public:
  ManualTimerDriver(RecordingBackend& backend, toolkit::Timer& timer)
      : backend_(backend), timer_(timer), id_(backend.schedule_.newId()) {}
  ~ManualTimerDriver() override { disarm(); }
  ManualTimerDriver(const ManualTimerDriver&) = delete;
  ManualTimerDriver& operator=(const ManualTimerDriver&) = delete;

  Clock::time_point now() const override { return backend_.now(); }
  void arm(Clock::duration delay) override {
    backend_.schedule_.set(id_, backend_.now() + delay, [this] { timer_.fire(); });
  }
  void disarm() override { backend_.schedule_.cancel(id_); }

 private:
  RecordingBackend& backend_;
  toolkit::Timer& timer_;
  toolkit::null::Schedule::Id id_;
};

RecordingPeer::RecordingPeer(toolkit::Form& form, RecordingBackend& backend)
    : form_(form), backend_(backend) {}

RecordingPeer::~RecordingPeer() {
  if (backend_.mainPeer_ == this) {
    backend_.mainPeer_ = nullptr;
  }
}

RecordingBackend::RecordingBackend(std::vector<std::string> arguments)
    : arguments_(std::move(arguments)) {}

RecordingBackend::~RecordingBackend() = default;

std::unique_ptr<toolkit::FormPeer> RecordingBackend::createPeer(toolkit::Form& form) {
  auto peer = std::make_unique<RecordingPeer>(form, *this);
  if (mainPeer_ == nullptr) {
    mainPeer_ = peer.get();
  }
  return peer;
}

std::unique_ptr<toolkit::TimerDriver> RecordingBackend::createTimerDriver(toolkit::Timer& timer) {
  return std::make_unique<ManualTimerDriver>(*this, timer);
}

void RecordingBackend::messageBox(const std::string& title, const std::string& text) {
  messages_.push_back({title, text});
  if (whileMessageIsUp) {
    whileMessageIsUp();
  }
}

int RecordingBackend::run(toolkit::Form&) {
  schedule_.runDue(now_);
  return 0;
}

bool RecordingBackend::pressKey(const toolkit::KeyEvent& event) {
  return mainPeer_ != nullptr && mainPeer_->form().keyDown(event);
}

void RecordingBackend::click(toolkit::Button& button) {
  if (mainPeer_ != nullptr) {
    mainPeer_->form().buttonClicked(button);
  }
}

void RecordingBackend::closeBox() {
  if (mainPeer_ != nullptr && !mainPeer_->closed()) {
    mainPeer_->closedNatively();
    mainPeer_->form().closedNatively();
  }
}

void RecordingBackend::advance(Clock::duration by) {
  const auto until = now_ + by;
  for (auto next = nextWakeUp(); next && *next <= until; next = nextWakeUp()) {
    now_ = std::max(now_, *next);
    schedule_.runDue(now_);
  }
  now_ = until;
}

void RecordingBackend::runLateAt(Clock::time_point when) {
  now_ = std::max(now_, when);
  schedule_.runDue(now_);
}

void RecordingBackend::callAfter(Clock::duration delay, std::function<void()> work) {
  schedule_.set(schedule_.newId(), now_ + delay, std::move(work));
}

}  // namespace kamdol::testing
