// The baseline for the CPU a countdown costs: the same window size, a progress bar filling
// it, and ten times a second what a tick asks of Qt and the X server: a new title with the
// time left and a new bar position. Nothing else (no buttons, no font of its own).
#include <QApplication>
#include <QProgressBar>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("ticking Qt window"));
  window.setFixedSize(500, 40);
  QProgressBar bar(&window);
  bar.setGeometry(0, 0, 500, 40);
  bar.setTextVisible(false);
  bar.setRange(0, 500);
  bar.setValue(500);
  int tenths = 3000;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    tenths = tenths > 0 ? tenths - 1 : 3000;
    window.setWindowTitle(QStringLiteral("ticking Qt window \u3042\u3068 %1.%2\u79d2")
                              .arg(tenths / 10)
                              .arg(tenths % 10));
    bar.setValue(tenths * 500 / 3000);
  });
  timer.start(100);
  window.show();
  return QApplication::exec();
}
