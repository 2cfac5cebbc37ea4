// The resolution the Qt backend lays its windows out at, and Qt's own scaling held back
// while the application starts.
//
// NOTE: Qt 6 scales every window by a device pixel ratio that it takes from the screen's
// logical DPI (Xft.dpi on X11), multiplied by QT_SCALE_FACTOR, with QT_SCREEN_SCALE_FACTORS
// in place of the DPI's factor where it names the screen. Left to itself it gives 4x where
// Xft.dpi 192 and QT_SCALE_FACTOR=2 both mean 2x, ignores the X screen's own DPI, and at a
// fractional ratio (1.5 at 144 dpi) places the controls where its rounding falls rather
// than where the layout's rounding puts them. So on X11 the backend turns Qt's scaling off,
// reads every signal itself (layout.h: desktopDpi), and lays the window out in the screen's
// pixels. Under Wayland the compositor scales buffers by whole factors, and Qt's own
// scaling stays.
// https://doc.qt.io/qt-6/highdpi.html
#include <xcb/xcb.h>

#include <QApplication>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <cstdlib>
#include <string>

#include "kamdol/toolkit/layout.h"
#include "qt_internal.h"

namespace kamdol::toolkit::qt {

namespace {

constexpr const char* kEnableScaling = "QT_ENABLE_HIGHDPI_SCALING";
constexpr const char* kScaleFactor = "QT_SCALE_FACTOR";
constexpr const char* kScreenScaleFactors = "QT_SCREEN_SCALE_FACTORS";

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void putBack(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

// The whole of `text` as a positive number.
std::optional<double> factorOf(const std::string& text) {
  if (text.empty()) {
    return std::nullopt;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !(value > 0)) {
    return std::nullopt;
  }
  return value;
}

// The X screen's vertical resolution from its size in pixels and millimetres, as the server
// was told it (Xorg's DisplaySize or -dpi, Xvfb's -dpi); 0 without an X11 connection.
double xScreenDpi() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    return 0;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data;
  if (screen == nullptr || screen->height_in_millimeters == 0) {
    return 0;
  }
  return screen->height_in_pixels * 25.4 / screen->height_in_millimeters;
}

}  // namespace

std::optional<double> screenScaleFactor(const std::string& factors, const std::string& name,
                                        int index) {
  int position = 0;
  std::size_t start = 0;
  while (start <= factors.size()) {
    const std::size_t end = std::min(factors.find(';', start), factors.size());
    const std::string entry = factors.substr(start, end - start);
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) {
      if (entry.substr(0, equals) == name) {
        return factorOf(entry.substr(equals + 1));
      }
    } else if (position == index) {
      return factorOf(entry);
    }
    ++position;
    start = end + 1;
  }
  return std::nullopt;
}

ToolkitScaling ToolkitScaling::holdBack() {
  ToolkitScaling held;
  held.held_ = true;
  held.enableScaling_ = variable(kEnableScaling);
  held.scaleFactor_ = variable(kScaleFactor);
  held.screenScaleFactors_ = variable(kScreenScaleFactors);
  setenv(kEnableScaling, "0", 1);
  unsetenv(kScaleFactor);
  unsetenv(kScreenScaleFactors);
  return held;
}

int ToolkitScaling::takeDpi() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!held_) {
    // Qt scales by itself: the layout is in its device-independent pixels.
    return screen != nullptr ? static_cast<int>(screen->logicalDotsPerInchY() + 0.5) : kLayoutDpi;
  }
  // Qt has read its variables by now; the program's children see the user's own again.
  putBack(kEnableScaling, enableScaling_);
  putBack(kScaleFactor, scaleFactor_);
  putBack(kScreenScaleFactors, screenScaleFactors_);
  held_ = false;

  ScreenResolution resolution;
  double factor = scaleFactor_ ? factorOf(*scaleFactor_).value_or(1) : 1;
  if (screen != nullptr) {
    // With Qt's scaling off, a screen's logical DPI is the font resolution: QT_FONT_DPI, or
    // Xft.dpi from the X resources, or 96 when neither is set.
    resolution.fontDpi = screen->logicalDotsPerInchY();
    if (screenScaleFactors_) {
      const auto screens = QGuiApplication::screens();
      factor *= screenScaleFactor(*screenScaleFactors_, screen->name().toStdString(),
                                  static_cast<int>(screens.indexOf(screen)))
                    .value_or(1);
    }
  }
  resolution.screenDpi = xScreenDpi();
  resolution.scaleFactor = factor;
  const int dpi = desktopDpi(resolution);

  // The application's other windows (the Version message) are drawn in the default font,
  // sized in points: it follows the same resolution.
  if (resolution.fontDpi > 0 && dpi > resolution.fontDpi) {
    QFont font = QApplication::font();
    if (font.pointSizeF() > 0) {
      font.setPointSizeF(font.pointSizeF() * dpi / resolution.fontDpi);
      QApplication::setFont(font);
    }
  }
  return dpi;
}

}  // namespace kamdol::toolkit::qt
