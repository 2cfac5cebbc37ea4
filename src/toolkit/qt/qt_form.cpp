#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QWindow>
#include <string>

#include "kamdol/report/report.h"
#include "kamdol/toolkit/layout.h"
#include "kamdol/toolkit/progress_bar.h"
#include "qt_internal.h"

namespace kamdol::toolkit::qt {

namespace {

QFont formFont(const Font& font, int pixelHeight) {
  QFont qfont;
  QStringList families;
  for (const auto& family : font.families) {
    families << toQString(family);
  }
  qfont.setFamilies(families);
  qfont.setPixelSize(pixelHeight);
  qfont.setStyleStrategy(QFont::PreferMatch);
  return qfont;
}

// The letter that the key with this XKB keycode gives on the US layout, or 0. XKB numbers
// a key by its Linux input event code plus 8, on X11 (the evdev and libinput drivers) and on
// Wayland alike, so a keycode names the same physical key on either.
int usLetterAt(quint32 keycode) {
  static constexpr struct {
    quint32 first;
    const char* letters;
  } kRows[] = {{24, "QWERTYUIOP"}, {38, "ASDFGHJKL"}, {52, "ZXCVBNM"}};
  for (const auto& row : kRows) {
    const quint32 length = static_cast<quint32>(std::char_traits<char>::length(row.letters));
    if (keycode >= row.first && keycode < row.first + length) {
      return row.letters[keycode - row.first];
    }
  }
  return 0;
}

// A letter of another script than the Latin one: Cyrillic, Greek, Hebrew, Arabic...
bool nonLatinLetter(int key) {
  if (key <= 0 || key > 0x10FFFF) {
    return false;
  }
  const auto code = static_cast<char32_t>(key);
  return QChar::isLetter(code) && QChar::script(code) != QChar::Script_Latin;
}

// Qt's key as the portable side names it; 0 for a key it does not route.
int portableKey(const QKeyEvent& event) {
  const int key = event.key();
  if (key >= Qt::Key_A && key <= Qt::Key_Z) {
    return 'A' + (key - Qt::Key_A);
  }
  // NOTE: a layout without Latin letters (Russian alone, Greek, Hebrew) would leave every
  // shortcut and access key out of reach; there the key counts as the letter it has on the
  // US layout, as Windows matches them by virtual key. Qt already gives the letter of a
  // Latin group of the keyboard, where it has one, for a key pressed with Ctrl.
  if (nonLatinLetter(key)) {
    if (const int letter = usLetterAt(event.nativeScanCode())) {
      return letter;
    }
  }
  if (key >= Qt::Key_0 && key <= Qt::Key_9) {
    return '0' + (key - Qt::Key_0);
  }
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return key::kTab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return key::kEnter;
    case Qt::Key_Space:
      return key::kSpace;
    case Qt::Key_Escape:
      return key::kEscape;
    case Qt::Key_Left:
      return key::kLeft;
    case Qt::Key_Up:
      return key::kUp;
    case Qt::Key_Right:
      return key::kRight;
    case Qt::Key_Down:
      return key::kDown;
    case Qt::Key_F4:
      return key::kF4;
    default:
      return 0;
  }
}

// Qt turns a "&" in a button's text into an Alt shortcut of its own; the form routes
// access keys itself, so the button keeps only the underline.
void setButtonText(QPushButton& button, const std::string& caption) {
  button.setText(toQString(caption));
  button.setShortcut(QKeySequence());
}

}  // namespace

QtFormPeer::QtFormPeer(Form& form, QString applicationTitle, int dpi) : form_(form) {
  window_ = std::make_unique<FormWindow>(
      Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
          Qt::WindowCloseButtonHint |
          (form.layout().alwaysOnTop ? Qt::WindowStaysOnTopHint : Qt::Widget),
      [this] {
        std::vector<QWidget*> order;
        for (Control* control : form_.inTabOrder()) {
          const auto it = widgets_.find(control);
          if (it != widgets_.end()) {
            order.push_back(it->second);
          }
        }
        return order;
      });
  window_->setObjectName(toQString(form.layout().name));
  window_->setWindowIconText(applicationTitle);  // the taskbar keeps the application's name
  build(dpi);
  qApp->installEventFilter(this);
  QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (Control* control = controlOf(now)) {
      form_.focusMovedTo(control);
    }
  });
}

QtFormPeer::~QtFormPeer() {
  // Hiding the window moves the focus; nothing may reach the form from here on.
  qApp->removeEventFilter(this);
  QObject::disconnect(qApp, nullptr, this, nullptr);
  window_.reset();
}

void QtFormPeer::build(int dpi) {
  const Form::Layout& layout = form_.layout();
  const ScaledGeometry geometry = form_.scaledGeometry(dpi);
  window_->setFont(formFont(layout.font, geometry.textHeight));

  QPalette palette = window_->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  window_->setPalette(palette);
  window_->setAutoFillBackground(true);
  window_->setFixedSize(geometry.clientWidth, geometry.clientHeight);
  // Asked once the window is of its fixed size, which the window manager's frame depends on
  // (no handles to resize it by), and before the controls are made: while they are and until
  // the window is placed, the window manager works out the answer, which takes it a few
  // milliseconds.
  frameAsked_ = askFrameExtents(*window_);

  // Children are stacked in creation order, so the buttons lie on top of the bar that
  // comes first in the component order.
  for (Control* control : form_.controls()) {
    QWidget* widget = nullptr;
    switch (control->kind()) {
      case ControlKind::kProgressBar: {
        auto* bar = new QtProgressBar(window_.get());
        bar->setOrientation(Qt::Horizontal);
        bar->setTextVisible(false);
        // Reached by the arrow keys only: not by a click, and the form handles Tab itself.
        bar->setFocusPolicy(Qt::TabFocus);
        widget = bar;
        break;
      }
      case ControlKind::kButton: {
        auto* button = static_cast<Button*>(control);
        auto* pushButton = new QtPushButton(window_.get());
        pushButton->setAutoDefault(false);
        pushButton->setDefault(false);
        pushButton->setFocusPolicy(Qt::StrongFocus);
        QObject::connect(pushButton, &QPushButton::clicked, this,
                         [this, button] { form_.buttonClicked(*button); });
        widget = pushButton;
        break;
      }
    }
    widget->setObjectName(toQString(control->name()));
    const Bounds b = geometry.place(*control);
    widget->setGeometry(b.left, b.top, b.width, b.height);
    widgets_[control] = widget;
    mirror(*control);
  }
  captionChanged();
}

void QtFormPeer::mirror(Control& control) {
  const auto it = widgets_.find(&control);
  if (it == widgets_.end()) {
    return;
  }
  switch (control.kind()) {
    case ControlKind::kProgressBar: {
      const ProgressBar::Drawn drawn = static_cast<ProgressBar&>(control).drawn();
      static_cast<QtProgressBar*>(it->second)->mirror(drawn.min, drawn.max, drawn.position);
      break;
    }
    case ControlKind::kButton:
      setButtonText(*static_cast<QPushButton*>(it->second),
                    static_cast<Button&>(control).caption());
      break;
  }
}

Control* QtFormPeer::controlOf(QObject* object) const {
  for (const auto& [control, widget] : widgets_) {
    if (widget == object) {
      return control;
    }
  }
  return nullptr;
}

void QtFormPeer::captionChanged() {
  window_->setWindowTitle(toQString(form_.caption()));
}

void QtFormPeer::controlChanged(Control& control) {
  mirror(control);
}

void QtFormPeer::focusChanged(Control* control) {
  const auto it = widgets_.find(control);
  if (it != widgets_.end()) {
    it->second->setFocus(Qt::OtherFocusReason);
  }
}

void QtFormPeer::close() {
  window_->close();
}

void* QtFormPeer::nativeHandle() {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(window_->winId()));
}

QPoint placeCentred(QWidget& window, const QRect& area, bool frameAsked) {
  window.winId();  // the native window exists from here, still unmapped
  QMargins frame;
  if (const auto extents = frameExtents(window, frameAsked)) {
    // The window manager tells the frame in the screen's pixels, Qt places windows in its
    // own, which differ where Qt scales.
    const qreal ratio = window.devicePixelRatioF();
    frame = QMargins(qRound(extents->left() / ratio), qRound(extents->top() / ratio),
                     qRound(extents->right() / ratio), qRound(extents->bottom() / ratio));
  } else if (window.windowHandle() != nullptr) {
    frame = window.windowHandle()->frameMargins();
  }
  const Point at =
      centredOnDesktop(area.width(), area.height(), window.width() + frame.left() + frame.right(),
                       window.height() + frame.top() + frame.bottom());
  // Placed by its client area, which does not depend on how Qt guesses the frame.
  const QPoint client(area.left() + at.x + frame.left(), area.top() + at.y + frame.top());
  window.setGeometry(QRect(client, window.size()));
  return client;
}

void QtFormPeer::centre() {
  const QRect desktop = QGuiApplication::primaryScreen() != nullptr
                            ? QGuiApplication::primaryScreen()->virtualGeometry()
                            : QRect();
  centredAt_ = placeCentred(*window_, desktop, frameAsked_);
}

void QtFormPeer::show() {
  static bool told = false;
  if (form_.layout().alwaysOnTop && !told && !canKeepAboveOthers()) {
    report::failure("the window cannot be kept above other windows on this session (Wayland)");
    told = true;
  }
  askForEveryWorkspace(*window_);
  window_->show();
  // Once mapped: a window manager that ignored the properties may still take the request.
  askForEveryWorkspace(*window_);
  placeWatch_ = std::make_unique<WindowPlaceWatch>(*window_, [this] { form_.displacedNatively(); });
  window_->activateWindow();
}

void QtFormPeer::setKeptOnTop(bool onTop) {
  if (window_->windowHandle() == nullptr) {
    return;
  }
  // Through the native window: QWidget::setWindowFlags would hide and re-create it.
  QWindow* handle = window_->windowHandle();
  handle->setFlags(onTop ? handle->flags() | Qt::WindowStaysOnTopHint
                         : handle->flags() & ~Qt::WindowStaysOnTopHint);
}

void QtFormPeer::restore() {
  // Mapped again (ICCCM: a client leaves the iconic state by mapping its window), unshaded,
  // on every workspace, above, back at its size and centred place, then raised and
  // activated through the window manager (_NET_ACTIVE_WINDOW).
  window_->setWindowState(window_->windowState() &
                          ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
  window_->show();
  undoDisplacement(*window_);
  if (centredAt_) {
    // Where fullscreen or maximised moved it (Qt follows the window manager's moves).
    window_->setGeometry(QRect(*centredAt_, window_->size()));
  }
  window_->raise();
  window_->activateWindow();
}

bool QtFormPeer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_.get() && event->type() == QEvent::Close) {
    form_.closedNatively();  // the close box, Alt+F4, or the window manager's menu
    return false;
  }
  // NOTE: openbox draws a minimise button whatever the window's hints say.
  if (watched == window_.get() && event->type() == QEvent::WindowStateChange &&
      window_->isMinimized()) {
    form_.displacedNatively();
    return false;
  }
  if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride) {
    return false;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != window_.get()) {
    return false;
  }
  auto* keyEvent = static_cast<QKeyEvent*>(event);
  const int key = portableKey(*keyEvent);
  if (event->type() == QEvent::ShortcutOverride) {
    // Claim the key before any Qt shortcut can, so that it arrives as a key press.
    if (key != 0) {
      event->accept();
    }
    return key != 0;
  }
  // NOTE: every key press in the window stops here, used by the form or not: the widgets'
  // own handling (a push button presses on Space with any modifier and moves the focus
  // with Ctrl or Alt and an arrow, in creation order) would add rules of its own.
  if (key == 0) {
    return true;
  }
  const Qt::KeyboardModifiers mods = keyEvent->modifiers();
  const KeyEvent portable{.key = key,
                          .shift = mods.testFlag(Qt::ShiftModifier),
                          .ctrl = mods.testFlag(Qt::ControlModifier),
                          .alt = mods.testFlag(Qt::AltModifier),
                          .repeat = keyEvent->isAutoRepeat()};
  // The key goes to the widget that has the focus, whatever the form last heard.
  if (Control* control = controlOf(widget)) {
    form_.focusMovedTo(control);
  }
  form_.keyDown(portable);
  return true;
}

}  // namespace kamdol::toolkit::qt
