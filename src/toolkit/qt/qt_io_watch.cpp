#include <QSocketNotifier>
#include <QTimer>
#include <chrono>

#include "qt_internal.h"

namespace kamdol::toolkit::qt {

void QtIoWatch::set(int fd, bool readable, bool writable,
                    std::optional<Clock::time_point> deadline) {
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
      QObject::connect(slot.get(), &QSocketNotifier::activated, [this] { ready(); });
    }
    slot->setEnabled(true);
  };
  notifier(read_, QSocketNotifier::Read, readable && fd >= 0);
  notifier(write_, QSocketNotifier::Write, writable && fd >= 0);
  if (deadline) {
    const auto delay = std::max(Clock::duration::zero(), *deadline - Clock::now());
    deadline_.start(std::chrono::ceil<std::chrono::milliseconds>(delay));
  } else {
    deadline_.stop();
  }
}

void QtIoWatch::clear() {
  read_.reset();
  write_.reset();
  deadline_.stop();
  fd_ = -1;
}

QtIoWatch::QtIoWatch() {
  deadline_.setSingleShot(true);
  QObject::connect(&deadline_, &QTimer::timeout, [this] { ready(); });
}

QtIoWatch::~QtIoWatch() = default;

void QtIoWatch::ready() {
  // A level-triggered notifier would fire again at once while the client is busy; the
  // client re-arms the watch when it has processed.
  if (read_) {
    read_->setEnabled(false);
  }
  if (write_) {
    write_->setEnabled(false);
  }
  if (onReady) {
    onReady();
  }
}

}  // namespace kamdol::toolkit::qt
