// The baseline for memory: the minimal window with one push button whose caption is
// Japanese, in the font the program asks for, so that fontconfig, FreeType and a CJK font
// are loaded as for any window that draws such text.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("text Qt window"));
  window.setFixedSize(500, 40);
  QFont font;
  font.setFamilies({QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP")});
  font.setPixelSize(12);
  window.setFont(font);
  QPushButton button(QStringLiteral("\u3042\u3068 \u3060\u3044\u305f\u3044"), &window);
  button.setGeometry(16, 8, 70, 25);
  window.show();
  return QApplication::exec();
}
