// The Qt backend's pieces, shared among its files and its own tests only.
#pragma once

#include <QFont>
#include <QMargins>
#include <QPixmap>
#include <QPoint>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kamdol/loop/fd_watch.h"
#include "kamdol/toolkit/backend.h"
#include "kamdol/toolkit/form.h"

class QSocketNotifier;

namespace kamdol::toolkit::qt {

QString toQString(const std::string& utf8);

// Which of Qt's platforms the backend can bring Qt up on here. Reads DISPLAY,
// WAYLAND_DISPLAY and QT_QPA_PLATFORM and asks each display server they name whether it
// answers; changes nothing.
struct DisplayChoice {
  // "xcb" or "wayland" for QT_QPA_PLATFORM; empty to leave it as it is, when it already
  // names a platform (one that needs no display server: offscreen, vnc...; or the one asked
  // for, which answers).
  std::string platform;
  // Why no window can be shown ("DISPLAY and WAYLAND_DISPLAY are not set", "cannot open
  // display :9"), when none can.
  std::optional<std::string> problem;
};
DisplayChoice chooseDisplay();

// Holds back Qt's messages while it lives, and hands them on as Qt wrote them once it is
// gone: made around the creation of the application object. When no platform of those
// QT_QPA_PLATFORM names starts, Qt would print its list of plugins and abort; instead the
// program says so in one line and ends with exit status 1, as without a display.
class PlatformStartWatch {
 public:
  PlatformStartWatch();
  ~PlatformStartWatch();
  PlatformStartWatch(const PlatformStartWatch&) = delete;
  PlatformStartWatch& operator=(const PlatformStartWatch&) = delete;
};

// Whether the platform Qt runs on can keep a window above the other windows of the session.
bool canKeepAboveOthers();
// Qt's own scaling by the screen's resolution, turned off while the application starts
// (qt_scale.cpp says why), so that the backend lays windows out at the desktop's resolution
// in the screen's own pixels.
class ToolkitScaling {
 public:
  // Qt scales as it does by itself.
  ToolkitScaling() = default;
  // Before the QApplication exists: takes QT_SCALE_FACTOR and QT_SCREEN_SCALE_FACTORS out of
  // the environment and turns Qt's DPI scaling off.
  static ToolkitScaling holdBack();
  // Once the QApplication exists: puts the environment back as it was and tells the
  // resolution to lay the primary screen's windows out at (layout.h: desktopDpi). The
  // application's default font is scaled to it as well.
  int takeDpi();

 private:
  bool held_ = false;
  std::optional<std::string> enableScaling_;
  std::optional<std::string> scaleFactor_;
  std::optional<std::string> screenScaleFactors_;
};

// The factor QT_SCREEN_SCALE_FACTORS (`factors`) gives the screen called `name` that is at
// `index` in Qt's list of screens: "2;1" by place, "DP-1=2;HDMI-1=1" by name.
std::optional<double> screenScaleFactor(const std::string& factors, const std::string& name,
                                        int index);

// Handles, from inside the event loop, every event the display server has sent so far.
void handlePendingInput();

// Asks the window manager for the frame it will draw around `window`, whose native window is
// created for it, still unmapped; false without an X11 window manager that answers such a
// request. The answer takes the window manager a while: asked as soon as the window exists,
// it is there by the time the window is placed.
bool askFrameExtents(QWidget& window);
// The frame the window manager gave for `window`, asked for now unless `asked`; nothing
// without an X11 window manager that answers.
std::optional<QMargins> frameExtents(QWidget& window, bool asked);

// Asks the window manager to show `window` on every workspace, as a panel is: before it is
// mapped through its own properties, afterwards by a request. Nothing without X11.
void askForEveryWorkspace(QWidget& window);

// Asks the window manager to undo what it may have done to the mapped `window` although the
// window offers none of it: shaded, below the others, fullscreen, maximised, off some
// workspace; and, while Qt keeps it on top, to put it above the others again.
void undoDisplacement(QWidget& window);

// Calls `displaced`, from the event loop, when the window manager shows `window` out of its
// place in one of the ways undoDisplacement undoes (minimising is Qt's to tell): once for
// each new way, and again only after the window has been back in its place.
class WindowPlaceWatch {
 public:
  WindowPlaceWatch(QWidget& window, std::function<void()> displaced);
  ~WindowPlaceWatch();
  WindowPlaceWatch(const WindowPlaceWatch&) = delete;
  WindowPlaceWatch& operator=(const WindowPlaceWatch&) = delete;

 private:
  class Filter;
  std::unique_ptr<Filter> filter_;
};

// The bar of a ProgressBar. Its position moves a little at each tick of a countdown, so it
// repaints only the strip between the old and the new edge, and only when the edge has moved
// by two pixels, rather than the whole bar and the buttons on it.
class QtProgressBar : public QProgressBar {
 public:
  explicit QtProgressBar(QWidget* parent);
  void mirror(int min, int max, int position);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // The part of the bar the style fills, and where the filled part ends in it, in the
  // bar's own pixels.
  QRect contents() const;
  static int edge(const QRect& contents, int min, int max, int position);

  QStyle* quietStyle_ = nullptr;
  // The position the bar is drawn at: its value, or up to a pixel's worth behind it.
  int shown_ = 0;
  struct ContentsKey {
    QSize size;
    const QStyle* style = nullptr;
    Qt::Orientation orientation = Qt::Horizontal;
    bool inverted = false;
    bool textVisible = false;
    bool operator==(const ContentsKey&) const = default;
  };
  mutable ContentsKey contentsKey_;
  mutable QRect contents_;
};

// A form's push button. Drawn as QPushButton draws itself, but a repaint that only passes
// through it (the bar's strip beneath) lays its last drawing again rather than having the
// style draw it anew (qt_push_button.cpp).
class QtPushButton : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap drawing_;
  QStyleOptionButton drawnAs_;
  const QStyle* drawnWith_ = nullptr;
  QFont drawnFont_;
};

// Places the still hidden top-level `window` centred in `area` by its outer size, frame
// included, never left of or above the area. Qt learns the frame only once the window is
// mapped, too late for a window that must not be seen jumping, so the window manager is
// asked for it beforehand: by askFrameExtents already when `frameAsked`.
// Tells where it put the client area.
QPoint placeCentred(QWidget& window, const QRect& area, bool frameAsked = false);

// A form's top-level widget, which tells the accessibility bridge what it holds in the
// order a user meets it.
class FormWindow : public QWidget {
 public:
  FormWindow(Qt::WindowFlags flags, std::function<std::vector<QWidget*>()> accessibleOrder);
  ~FormWindow() override;
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  std::vector<QWidget*> accessibleOrder() const { return accessibleOrder_(); }

  // The live form window that `object` is, or null. Qt hands the accessibility factory a
  // plain QObject, and this class has no meta-object of its own to tell it by, so the live
  // windows are kept in a list (qt_accessible.cpp).
  static FormWindow* find(const QObject* object);

 private:
  std::function<std::vector<QWidget*>()> accessibleOrder_;
};

// Has Qt's accessibility show each FormWindow as a frame whose children are its controls in
// the order FormWindow::accessibleOrder gives, not in Qt's own order of creation.
void installFormAccessibility();

// The native window of a form: a fixed-size top-level widget with a progress bar and push
// buttons as children. Keys pressed in it go to Form::keyDown before Qt sees them.
class QtFormPeer : public FormPeer, public QObject {
 public:
  // Laid out at `dpi` dots per inch, in the screen's pixels where Qt's scaling is held back.
  QtFormPeer(Form& form, QString applicationTitle, int dpi);
  ~QtFormPeer() override;

  void captionChanged() override;
  void controlChanged(Control& control) override;
  void focusChanged(Control* control) override;
  void centre() override;
  void show() override;
  void setKeptOnTop(bool onTop) override;
  void restore() override;
  void close() override;
  void* nativeHandle() override;

  QWidget* window() { return window_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build(int dpi);
  void mirror(Control& control);
  Control* controlOf(QObject* object) const;

  Form& form_;
  std::unique_ptr<FormWindow> window_;
  std::map<Control*, QWidget*> widgets_;
  // Where centre() put the client area, which restore() puts it back to.
  std::optional<QPoint> centredAt_;
  // Whether the window manager was asked for the window's frame as the window was built.
  bool frameAsked_ = false;
  std::unique_ptr<WindowPlaceWatch> placeWatch_;
};

class QtTimerDriver : public TimerDriver {
 public:
  explicit QtTimerDriver(Timer& timer);
  Clock::time_point now() const override { return Clock::now(); }
  void arm(Clock::duration delay) override;
  void disarm() override;

 private:
  // Later than this after its due time, a tick is overdue: the loop was busy, and input may
  // wait behind it. A precise timer on an idle loop comes within a millisecond.
  static constexpr Clock::duration kOverdue = std::chrono::milliseconds(2);

  QTimer qtimer_;
  unsigned generation_ = 0;  // counts arm() and disarm() calls
  Clock::time_point due_{};
};

// FdWatch on Qt's event loop.
class QtFdWatch : public loop::FdWatch {
 public:
  QtFdWatch();
  ~QtFdWatch() override;
  void watch(int fd, short pollEvents, std::optional<std::chrono::microseconds> timeout,
             std::function<void()> ready) override;
  void unwatch() override;

 private:
  void fire();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> read_;
  std::unique_ptr<QSocketNotifier> write_;
  QTimer timeout_;
  std::function<void()> ready_;
};

}  // namespace kamdol::toolkit::qt
