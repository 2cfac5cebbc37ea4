// The Qt backend: the application object, message boxes, and the event loop.
#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QResource>
#include <QScreen>
#include <QSessionManager>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>

#include <X11/ICE/ICElib.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "kamdol/toolkit/command_line.h"
#include "kamdol/toolkit/layout.h"
#include "qt_internal.h"

namespace kamdol::toolkit::qt {

QString toQString(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

namespace {

// The program's icon, every size the executable carries: square images of bare pixels,
// four bytes each (red, green, blue, alpha), which need no image decoder.
QIcon windowIcon() {
  QIcon icon;
  const QString folder = QStringLiteral(":/kamdol/icons/");
  for (const QString& name : QDir(folder).entryList()) {
    const QResource pixels(folder + name);
    const auto side = static_cast<int>(std::lround(std::sqrt(double(pixels.size()) / 4)));
    if (pixels.data() == nullptr || pixels.compressionAlgorithm() != QResource::NoCompression ||
        side <= 0 || qint64(side) * side * 4 != pixels.size()) {
      continue;
    }
    // Copied out: a resource's bytes need not lie where an image's rows must start.
    icon.addPixmap(QPixmap::fromImage(
        QImage(pixels.data(), side, side, side * 4, QImage::Format_RGBA8888).copy()));
  }
  return icon;
}

// libICE calls this when the connection to the session manager breaks: the session manager
// has gone (as it does at the session's end, between its "die" and the program's last
// answer) or dropped the program (mate-session does, at times, while it starts under load).
// libICE's own handler exits on the spot, with status 1 and a line of its own, whatever the
// countdown is doing; here the program goes on without the session manager's questions, and
// a "die" that came already ends it as usual.
// NOTE: Qt's XSMP code keeps watching the broken connection's descriptor, which now reads as
// at its end, and would call this again on every turn of the event loop. The descriptor is
// replaced by an eventfd that is never written, so that nothing ever wakes the watch.
void sessionManagerLost(IceConn connection) {
  const int fd = IceConnectionNumber(connection);
  const int quiet = ::eventfd(0, EFD_CLOEXEC);
  if (fd >= 0 && quiet >= 0) {
    ::dup3(quiet, fd, O_CLOEXEC);
  }
  if (quiet >= 0) {
    ::close(quiet);
  }
}

// The session manager's questions, through Qt's session management (XSMP in the xcb
// plugin): its save request is where it asks whether the program may end, and its "die"
// reaches the application as a Quit event. A Quit event that follows the window's own
// closing finds the form closed already, and changes nothing.
class SessionLink : public QObject {
 public:
  explicit SessionLink(Form& form) : form_(form) {
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, this,
                     [this](QSessionManager& manager) {
                       if (!form_.sessionEndQueried()) {
                         manager.cancel();
                       }
                     });
    // NOTE: the program keeps nothing for a session to restore, and must never be started
    // again by one: restarted at the next login with Qt's restart command (`kamdol -session
    // ID`, no count among its arguments), it would count down 10 s to a shutdown.
    QObject::connect(qApp, &QGuiApplication::saveStateRequest, this, [](QSessionManager& manager) {
      manager.setRestartHint(QSessionManager::RestartNever);
    });
    qApp->installEventFilter(this);
  }
  SessionLink(const SessionLink&) = delete;
  SessionLink& operator=(const SessionLink&) = delete;
  ~SessionLink() override { qApp->removeEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::Quit) {
      form_.sessionEnded();
    }
    return false;
  }

 private:
  Form& form_;
};

// A message box that stands centred on the screen by its final outer size. QDialog places
// a dialog before QMessageBox sizes it for its text, which it does as it is shown, and by a
// guess at the frame: so the box is placed again once it has its size, still unmapped.
class CentredMessageBox : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      placeCentred(*this, screen->geometry());
    }
  }
};

class QtBackend : public Backend {
 public:
  // NOTE: Qt is handed the program's name alone. QApplication takes the options it knows
  // (-style, -session, -display, -platform...) out of argv, and here every argument is the
  // user's: `kamdol -style fusion 5` counts 10 seconds, since neither of its first two
  // arguments is a number.
  QtBackend(std::vector<std::string> arguments, ToolkitScaling scaling)
      : arguments_(std::move(arguments)),
        programName_(arguments_.empty() ? std::string("kamdol") : arguments_.front()),
        qtArgv_{programName_.data(), nullptr} {
    // Before the application object, which connects to the session manager.
    IceSetIOErrorHandler(&sessionManagerLost);
    {
      const PlatformStartWatch watch;
      app_ = std::make_unique<QApplication>(qtArgc_, qtArgv_.data());
    }
    dpi_ = scaling.takeDpi();
    QGuiApplication::setWindowIcon(windowIcon());
    installFormAccessibility();
    // The desktop entry's name, so desktops pair the window with the installed entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.kamdol.Kamdol"));
  }

  std::vector<std::string> arguments() override { return arguments_; }

  void setTitle(const std::string& title) override { title_ = toQString(title); }

  std::unique_ptr<FormPeer> createPeer(Form& form) override {
    return std::make_unique<QtFormPeer>(form, title_, dpi_);
  }

  std::unique_ptr<TimerDriver> createTimerDriver(Timer& timer) override {
    return std::make_unique<QtTimerDriver>(timer);
  }

  void messageBox(const std::string& title, const std::string& text) override {
    CentredMessageBox box(QMessageBox::NoIcon, toQString(title), toQString(text), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setIcon(QIcon());  // some styles put one on the button
    box.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      // Wrap at half the screen's width.
      box.setStyleSheet(
          QStringLiteral("QLabel { max-width: %1px; }").arg(screen->geometry().width() / 2));
    }
    box.exec();
  }

  void showApplication() override {}  // the main window is all there is on screen

  int run(Form& mainForm) override {
    const SessionLink session(mainForm);
    return QApplication::exec();
  }

 private:
  std::vector<std::string> arguments_;
  std::string programName_;
  // QApplication keeps references to both for its whole life.
  int qtArgc_ = 1;
  std::array<char*, 2> qtArgv_;
  std::unique_ptr<QApplication> app_;
  int dpi_ = kLayoutDpi;
  QString title_;
};

}  // namespace

}  // namespace kamdol::toolkit::qt

namespace kamdol::toolkit {

// NOTE: the platform Qt runs on is chosen here, before Qt is brought up, because Qt aborts
// with a message about reinstalling its platform plugin when the display it tries is
// missing. X11 first wherever an X server answers, since staying above other windows needs
// X11 (under Wayland, XWayland provides it); Wayland only when no X display answers; and
// whatever QT_QPA_PLATFORM already names is kept.
std::unique_ptr<Backend> makePlatformBackend(int argc, char** argv, std::string* problem) {
  const qt::DisplayChoice display = qt::chooseDisplay();
  if (display.problem) {
    if (problem != nullptr) {
      *problem = *display.problem;
    }
    return nullptr;
  }
  if (!display.platform.empty()) {
    setenv("QT_QPA_PLATFORM", display.platform.c_str(), 1);
  }
  // NOTE: on X11, Qt hands a repaint to the server through shared memory, and before the
  // next one waits for the server to be done with it: a round trip for every tick that
  // moves the bar, to spare copying a strip of a few columns, a few kilobytes. Unless the
  // user asked otherwise, repaints go through the socket.
  setenv("QT_XCB_NO_MITSHM", "1", 0);
  // Under Wayland the compositor scales; elsewhere the form applies the desktop's resolution.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  const bool wayland = platform != nullptr && std::string(platform).rfind("wayland", 0) == 0;
  return std::make_unique<qt::QtBackend>(
      argumentsFromArgv(argc, argv),
      wayland ? qt::ToolkitScaling() : qt::ToolkitScaling::holdBack());
}

}  // namespace kamdol::toolkit
