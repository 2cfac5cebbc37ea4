// QtProgressBar: a QProgressBar that repaints only the strip its edge crosses, and only
// when the edge moves by a pixel.
//
// NOTE: QProgressBar::setValue repaints the whole bar at once whenever it judges the change
// large enough, and with the bar every button lying on it. It judges by the style's chunk
// width (QStyle::PM_ProgressBarChunkWidth), so while the value is set the bar's own style
// answers with a width no change reaches, leaving the repaint to mirror(). Drawing asks the
// application's style as before; only that one question, at that one moment, differs.
#include <QProxyStyle>
#include <QStyleOptionProgressBar>
#include <algorithm>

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

int QtProgressBar::edge(const QRect& contents) const {
  const qint64 steps = std::max<qint64>(1, qint64(maximum()) - minimum());
  const qint64 done = qint64(std::max(value(), minimum())) - minimum();
  return contents.left() + static_cast<int>(done * contents.width() / steps);
}

void QtProgressBar::mirror(int min, int max, int position) {
  if (min == minimum() && max == maximum() && position == value()) {
    return;
  }
  const QRect area = contents();
  const int before = edge(area);
  setRange(min, max);  // repaints the whole bar itself, when the range changes
  auto* style = static_cast<QuietChunkStyle*>(quietStyle_);
  style->quiet = true;
  setValue(position);
  style->quiet = false;
  const int after = edge(area);
  if (after != before) {
    const int left = std::min(before, after) - kEdgeMargin;
    const int right = std::max(before, after) + kEdgeMargin;
    // Painted now rather than from the next pass of the event loop, as QProgressBar's own
    // repaint does: one pass of the loop fewer for every tick that moves the edge.
    repaint(left, 0, right - left + 1, height());
  }
}

}  // namespace kamdol::toolkit::qt
