// Implements qt_accessibility.h. The first question to QAccessible makes Qt's platform
// integration create its bridge (QSpiAccessibleBridge on xcb and Wayland), which connects to
// the session bus in its constructor.
#include <QAccessible>

#include "kamdol/toolkit/qt/qt_accessibility.h"

namespace kamdol::toolkit::qt {

void startAccessibilityBridge() {
  static_cast<void>(QAccessible::isActive());
}

}  // namespace kamdol::toolkit::qt
