// QtProgressBar: a QProgressBar that repaints only the strip its edge crosses, and only
// when the edge has moved by two pixels.
//
// NOTE: QProgressBar::setValue repaints the whole bar at once whenever it judges the change
// large enough, and with the bar every button lying on it. It judges by the style's chunk
// width (QStyle::PM_ProgressBarChunkWidth), so while the value is set the bar's own style
// answers with a width no change reaches, leaving the repaint to mirror(). Drawing asks the
// application's style as before; only that one question, at that one moment, differs.
//
// NOTE: a strip is drawn into an image of its own size and laid on the bar, rather than by
// the style on the whole bar clipped to the strip: Qt's raster engine culls the outlines and
// fills the style draws (all of the bar's width) against the device it paints on, not
// against the clip, so on the bar each strip cost most of what the whole bar costs. The
// image starts as the window's ground beneath the bar (what Qt paints there first), so the
// pixels are those the bar would get drawn in place; where that ground is not one plain
// colour, or the pixels are not whole device pixels, the bar paints as QProgressBar does.
#include <QPaintEvent>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionProgressBar>
#include <QStylePainter>
#include <algorithm>
#include <cstdlib>
#include <optional>

#include "qt_internal.h"

namespace kamdol::toolkit::qt {

namespace {

class QuietChunkStyle : public QProxyStyle {
 public:
  // No base style of its own: it follows the application's.
  QuietChunkStyle() = default;

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    if (metric == PM_ProgressBarChunkWidth && quiet) {
      // Wider than any bar, and small enough that QProgressBar's product with the number
      // of steps cannot overflow.
      return 1 << 16;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
  }

  bool quiet = false;
};

// What a style changes around the filled part's edge: the edge column itself, and the
// shading and outline drawn beside it.
constexpr int kEdgeMargin = 3;

// How far the edge moves before the bar shows it: 2 pixels, so that a countdown repaints
// about half as often as at every pixel (each strip costs the style's whole drawing of
// the bar's outline and fill), while the edge is never more than a pixel behind.
constexpr int kEdgeStep = 2;

// The plain colour Qt fills the bar's ground with before the bar paints, if it is one.
std::optional<QColor> plainGround(const QWidget& bar) {
  const QWidget* ground = bar.parentWidget();
  if (ground == nullptr || !ground->isWindow() || bar.autoFillBackground() ||
      bar.testAttribute(Qt::WA_StyleSheet) || ground->testAttribute(Qt::WA_StyleSheet) ||
      ground->testAttribute(Qt::WA_NoSystemBackground) ||
      ground->testAttribute(Qt::WA_TranslucentBackground)) {
    return std::nullopt;
  }
  const QBrush& brush = ground->palette().brush(ground->backgroundRole());
  if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255) {
    return std::nullopt;
  }
  return brush.color();
}

}  // namespace

QtProgressBar::QtProgressBar(QWidget* parent) : QProgressBar(parent) {
  auto* style = new QuietChunkStyle;
  style->setParent(this);
  quietStyle_ = style;
  setStyle(style);
}

QRect QtProgressBar::contents() const {
  // The style places it by the bar's size and look, never by its range or value: asked
  // again only when one of those changed.
  const ContentsKey key{size(), style(), orientation(), invertedAppearance(), isTextVisible()};
  if (!(key == contentsKey_)) {
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    contents_ = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
    contentsKey_ = key;
  }
  return contents_;
}

int QtProgressBar::edge(const QRect& contents, int min, int max, int position) {
  const qint64 steps = std::max<qint64>(1, qint64(max) - min);
  const qint64 done = qint64(std::clamp(position, min, std::max(min, max))) - min;
  return contents.left() + static_cast<int>(done * contents.width() / steps);
}

void QtProgressBar::mirror(int min, int max, int position) {
  if (min == minimum() && max == maximum() && position == value()) {
    return;
  }
  const QRect area = contents();
  const bool rangeChanged = min != minimum() || max != maximum();
  const int before = edge(area, minimum(), maximum(), shown_);
  const int after = edge(area, min, max, position);
  // A new range is drawn whole; an end of the bar, and a move of the edge by kEdgeStep
  // pixels or more from where it is drawn, show the new position.
  const bool show = rangeChanged || value() < minimum() || position <= min || position >= max ||
                    std::abs(after - before) >= kEdgeStep;
  if (show) {
    shown_ = position;
  }
  setRange(min, max);  // repaints the whole bar itself, when the range changes
  auto* style = static_cast<QuietChunkStyle*>(quietStyle_);
  style->quiet = true;
  setValue(position);
  style->quiet = false;
  if (show && !rangeChanged && after != before) {
    const int left = std::min(before, after) - kEdgeMargin;
    const int right = std::max(before, after) + kEdgeMargin;
    // Painted now rather than from the next pass of the event loop, as QProgressBar's own
    // repaint does: one pass of the loop fewer for every tick that moves the edge.
    repaint(left, 0, right - left + 1, height());
  }
}

void QtProgressBar::paintEvent(QPaintEvent* event) {
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  option.progress = shown_;
  const QRect strip = event->region().boundingRect() & rect();
  const std::optional<QColor> ground = plainGround(*this);
  if (!ground || devicePixelRatioF() != 1.0 || strip.isEmpty() || strip.width() * 2 > width()) {
    QStylePainter painter(this);
    painter.drawControl(QStyle::CE_ProgressBar, option);
    return;
  }
  QImage image(strip.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(*ground);
  {
    QPainter painter(&image);
    // What a painter on the widget itself starts with.
    painter.setPen(palette().color(foregroundRole()));
    painter.setBrush(palette().brush(backgroundRole()));
    painter.setFont(font());
    painter.translate(-strip.topLeft());
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
  }
  QPainter painter(this);
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.drawImage(strip.topLeft(), image);
}

}  // namespace kamdol::toolkit::qt
