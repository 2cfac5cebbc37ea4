// What Qt's accessibility bridge (AT-SPI on Linux) is told about a form's window. By
// itself Qt shows a top-level widget as a plain client area ("filler" to AT-SPI) and lists
// its children in the order they were created, which for a form is the stored component
// order that also stacks them: a screen reader would read the buttons out of their visual
// and tab order. Here the window is a frame, and its children come as the user meets them.
#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "qt_internal.h"

namespace kamdol::toolkit::qt {

namespace {

class FormAccessible : public QAccessibleWidget {
 public:
  explicit FormAccessible(FormWindow* window)
      : QAccessibleWidget(window, QAccessible::Window), window_(window) {}

  int childCount() const override { return static_cast<int>(window_->accessibleOrder().size()); }

  QAccessibleInterface* child(int index) const override {
    const auto order = window_->accessibleOrder();
    if (index < 0 || index >= static_cast<int>(order.size())) {
      return nullptr;
    }
    return QAccessible::queryAccessibleInterface(order[static_cast<std::size_t>(index)]);
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    if (child == nullptr) {
      return -1;
    }
    const auto order = window_->accessibleOrder();
    const auto it = std::find(order.begin(), order.end(), child->object());
    return it == order.end() ? -1 : static_cast<int>(it - order.begin());
  }

 private:
  FormWindow* window_;
};

QAccessibleInterface* formAccessible(const QString&, QObject* object) {
  if (FormWindow* window = FormWindow::find(object)) {
    return new FormAccessible(window);  // Qt's accessibility cache owns it
  }
  return nullptr;
}

// Only the GUI thread makes and asks for windows.
std::vector<FormWindow*>& liveWindows() {
  static std::vector<FormWindow*> windows;
  return windows;
}

}  // namespace

FormWindow::FormWindow(Qt::WindowFlags flags,
                       std::function<std::vector<QWidget*>()> accessibleOrder)
    : QWidget(nullptr, flags), accessibleOrder_(std::move(accessibleOrder)) {
  liveWindows().push_back(this);
}

FormWindow::~FormWindow() {
  std::erase(liveWindows(), this);
}

FormWindow* FormWindow::find(const QObject* object) {
  for (FormWindow* window : liveWindows()) {
    if (static_cast<const QObject*>(window) == object) {
      return window;
    }
  }
  return nullptr;
}

void installFormAccessibility() {
  QAccessible::installFactory(formAccessible);
}

}  // namespace kamdol::toolkit::qt
