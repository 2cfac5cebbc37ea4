// QtPushButton: a QPushButton that keeps its last drawing, for the repaints that only pass
// through it.
//
// NOTE: the buttons lie on the bar, and Qt repaints whatever lies on a strip of the bar
// that changes: while the countdown's edge runs under a button, each tick would have the
// style draw the whole button again (its bevel, its caption laid out anew) to show the few
// columns the strip crosses, although nothing of the button changed. The button is drawn
// on a transparent ground once, and each such repaint lays that drawing over the new bar
// again, so the bar still shows through wherever the style leaves the button see-through.
// A repaint of the whole button (Qt's for any change of its own: caption, state, focus, a
// style's animation frame) or one after any change of what the style is told draws it
// afresh.
#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>

#include "qt_internal.h"

namespace kamdol::toolkit::qt {

namespace {

bool sameLook(const QStyleOptionButton& a, const QStyleOptionButton& b) {
  return a.state == b.state && a.direction == b.direction && a.rect == b.rect &&
         a.palette == b.palette && a.features == b.features && a.text == b.text &&
         a.icon.cacheKey() == b.icon.cacheKey() && a.iconSize == b.iconSize;
}

}  // namespace

void QtPushButton::paintEvent(QPaintEvent* event) {
  QStyleOptionButton option;
  initStyleOption(&option);
  const qreal ratio = devicePixelRatio();
  const bool whole = (QRegion(rect()) - event->region()).isEmpty();
  if (whole || drawing_.isNull() || drawing_.devicePixelRatio() != ratio || drawnWith_ != style() ||
      drawnFont_ != font() || !sameLook(option, drawnAs_)) {
    drawing_ = QPixmap(size() * ratio);
    drawing_.setDevicePixelRatio(ratio);
    drawing_.fill(Qt::transparent);
    QStylePainter painter(&drawing_, this);
    painter.drawControl(QStyle::CE_PushButton, option);
    drawnAs_ = option;
    drawnWith_ = style();
    drawnFont_ = font();
  }
  QPainter painter(this);
  painter.drawPixmap(0, 0, drawing_);
}

}  // namespace kamdol::toolkit::qt
