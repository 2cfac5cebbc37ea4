// QtFdWatch: FdWatch on Qt's event loop, a socket notifier per direction and a timer for
// the timeout.
#include <poll.h>

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>

#include "kamdol/toolkit/qt/qt_fd_watch.h"
#include "qt_internal.h"

namespace kamdol::toolkit::qt {

QtFdWatch::QtFdWatch() {
  timeout_.setSingleShot(true);
  // NOTE: a coarse timer may fire up to 5% early, and the contract is never early.
  timeout_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timeout_, &QTimer::timeout, [this] { fire(); });
}

QtFdWatch::~QtFdWatch() = default;

void QtFdWatch::watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
                      std::function<void()> ready) {
  if (fd != fd_) {
    read_.reset();
    write_.reset();
    fd_ = fd;
  }
  const auto notifier = [this](std::unique_ptr<QSocketNotifier>& slot, QSocketNotifier::Type type,
                               bool wanted) {
    if (!wanted) {
      slot.reset();
      return;
    }
    if (!slot) {
      slot = std::make_unique<QSocketNotifier>(fd_, type);
      QObject::connect(slot.get(), &QSocketNotifier::activated, [this] { fire(); });
    }
    slot->setEnabled(true);
  };
  notifier(read_, QSocketNotifier::Read, (pollEvents & POLLIN) != 0 && fd >= 0);
  notifier(write_, QSocketNotifier::Write, (pollEvents & POLLOUT) != 0 && fd >= 0);
  if (timeout) {
    const auto delay = std::max(std::chrono::microseconds::zero(), *timeout);
    timeout_.start(std::chrono::ceil<std::chrono::milliseconds>(delay));
  } else {
    timeout_.stop();
  }
  ready_ = std::move(ready);
}

void QtFdWatch::unwatch() {
  read_.reset();
  write_.reset();
  timeout_.stop();
  fd_ = -1;
  ready_ = nullptr;
}

void QtFdWatch::fire() {
  // One-shot: a level-triggered notifier would fire again at once until the client has
  // read; the client arms the next watch when it has processed.
  if (read_) {
    read_->setEnabled(false);
  }
  if (write_) {
    write_->setEnabled(false);
  }
  timeout_.stop();
  if (!ready_) {
    return;
  }
  auto ready = std::move(ready_);
  ready_ = nullptr;
  ready();
}

std::unique_ptr<loop::FdWatch> makeFdWatch() {
  return std::make_unique<QtFdWatch>();
}

}  // namespace kamdol::toolkit::qt
