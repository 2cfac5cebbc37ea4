// The baseline for the CPU a countdown costs: the same window size, a progress bar filling
// it, and ten times a second what a tick asks of Qt and the X server: a new title with the
// time left, in the same words as the program's, and a new bar position, a tenth of a second
// further down a bar of the same range. Nothing else (no buttons, no font of its own).
//
//   ticking_qt_window [SECONDS]   the bar's range in seconds, default 30; the count starts
//                                 again from the top once it has reached 0
#include <QApplication>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstdlib>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
  QWidget window;
  window.setWindowTitle(QStringLiteral("ticking Qt window"));
  window.setFixedSize(500, 40);
  QProgressBar bar(&window);
  bar.setGeometry(0, 0, 500, 40);
  bar.setTextVisible(false);
  bar.setRange(0, seconds * 10);
  bar.setValue(seconds * 10);
  int tenths = seconds * 10;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    tenths = tenths > 0 ? tenths - 1 : seconds * 10;
    window.setWindowTitle(
        QStringLiteral("ticking Qt window ... \u3042\u3068 \u3060\u3044\u305f\u3044 %1.%2\u79d2")
            .arg(tenths / 10)
            .arg(tenths % 10));
    bar.setValue(tenths);
  });
  timer.start(100);
  window.show();
  return QApplication::exec();
}
