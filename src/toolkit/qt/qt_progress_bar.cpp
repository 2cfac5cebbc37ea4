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

int QtProgressBar::edge() const {
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_ProgressBarContents, &option, this);
  const qint64 steps = std::max<qint64>(1, qint64(maximum()) - minimum());
  const qint64 done = qint64(std::max(value(), minimum())) - minimum();
  return contents.left() + static_cast<int>(done * contents.width() / steps);
}

void QtProgressBar::mirror(int min, int max, int position) {
  const int before = edge();
  setRange(min, max);  // repaints the whole bar itself, when the range changes
  auto* style = static_cast<QuietChunkStyle*>(quietStyle_);
  style->quiet = true;
  setValue(position);
  style->quiet = false;
  const int after = edge();
  if (after != before) {
    const int left = std::min(before, after) - kEdgeMargin;
    const int right = std::max(before, after) + kEdgeMargin;
    update(left, 0, right - left + 1, height());
  }
}

}  // namespace kamdol::toolkit::qt
