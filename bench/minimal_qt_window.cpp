// The baseline for start-up time and memory: the smallest Qt Widgets program that shows a
// window, built like the real one.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("minimal Qt window");
  window.setFixedSize(500, 40);
  window.show();
  return QApplication::exec();
}
