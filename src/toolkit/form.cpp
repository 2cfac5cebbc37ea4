#include "kamdol/toolkit/form.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "kamdol/toolkit/backend.h"

namespace kamdol::toolkit {

Form::Form(Layout layout) : layout_(std::move(layout)), caption_(layout_.caption) {}

Form::~Form() = default;

void Form::setCaption(std::string caption) {
  caption_ = std::move(caption);
  if (peer_ != nullptr) {
    peer_->captionChanged();
  }
}

ScaledGeometry Form::scaledGeometry(int dpi) const {
  const int textHeight = fontHeightForDpi(layout_.font.height, dpi);
  return {.textHeight = textHeight,
          .clientWidth = scaleForText(layout_.clientWidth, textHeight),
          .clientHeight = scaleForText(layout_.clientHeight, textHeight)};
}

void Form::add(Control& control) {
  if (control.form_ != nullptr) {
    // One native window mirrors a control; a second would never hear of its changes.
    throw std::logic_error("control " + control.name() + " already belongs to a form");
  }
  control.form_ = this;
  controls_.push_back(&control);
}

void Form::controlChanged(Control& control) {
  if (peer_ != nullptr) {
    peer_->controlChanged(control);
  }
}

void Control::changed() {
  if (form_ != nullptr) {
    form_->controlChanged(*this);
  }
  if (onChanged) {
    onChanged();
  }
}

void Form::close() {
  if (closed_) {
    return;
  }
  closedNatively();
  if (peer_ != nullptr) {
    peer_->close();
  }
}

void Form::closedNatively() {
  closed_ = true;
  disarmTimers();
}

void Form::displacedNatively() {
  // NOTE: a countdown to a shutdown that is out of sight is the one thing this window may
  // never be; no form of this toolkit has a minimise box.
  if (closed_ || peer_ == nullptr) {
    return;
  }
  peer_->restore();
  peer_->focusChanged(focused_);
}

void Form::disarmTimers() {
  // NOTE: a timer without a driver neither fires nor re-arms, whatever its interval says,
  // so even a command run later cannot start the countdown again.
  for (Timer* timer : timers_) {
    timer->setDriver(nullptr);
  }
}

void Form::buttonClicked(Button& button) {
  if (!closed_) {
    button.click();
  }
}

void Form::setFocus(Control* control) {
  focused_ = control;
  if (peer_ != nullptr) {
    peer_->focusChanged(control);
  }
}

void Form::attach(FormPeer* peer) {
  peer_ = peer;
}

void* Form::nativeHandle() const {
  return peer_ != nullptr ? peer_->nativeHandle() : nullptr;
}

void Form::show() {
  if (peer_ == nullptr) {
    return;
  }
  peer_->centre();
  shown();
  peer_->show();
  peer_->focusChanged(focused_);
}

void Form::shown() {
  // The first control in the tab order takes the focus, so Enter or Space at once
  // presses it.
  setFocus(nextInTabOrder(true, true));
}

std::vector<Control*> Form::inTabOrder() const {
  std::vector<Control*> order = controls_;
  std::stable_sort(order.begin(), order.end(), [](const Control* a, const Control* b) {
    return a->tabOrder() < b->tabOrder();
  });
  return order;
}

Control* Form::nextInTabOrder(bool forward, bool tabStopsOnly) const {
  const auto order = inTabOrder();
  if (order.empty()) {
    return nullptr;
  }
  const auto n = static_cast<std::ptrdiff_t>(order.size());
  const auto at = std::find(order.begin(), order.end(), focused_);
  // Without a focused control, forward starts at the first and backward at the last.
  std::ptrdiff_t i = at == order.end() ? (forward ? -1 : n) : at - order.begin();
  for (std::ptrdiff_t step = 0; step < n; ++step) {
    i = ((forward ? i + 1 : i - 1) % n + n) % n;
    Control* candidate = order[static_cast<std::size_t>(i)];
    if (!tabStopsOnly || candidate->tabStop()) {
      return candidate;
    }
  }
  return nullptr;
}

namespace {

// The button `control` is, or null for a control of another kind.
Button* asButton(Control* control) {
  if (control == nullptr) {
    return nullptr;
  }
  switch (control->kind()) {
    case ControlKind::kButton:
      return static_cast<Button*>(control);
    case ControlKind::kProgressBar:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

Button* Form::buttonWithAccessKey(char letter) const {
  for (Control* control : controls_) {
    if (Button* button = asButton(control)) {
      if (accessKeyOf(button->caption()) == letter) {
        return button;
      }
    }
  }
  return nullptr;
}

namespace {

bool isArrow(int key) {
  return key == key::kLeft || key == key::kUp || key == key::kRight || key == key::kDown;
}

}  // namespace

std::optional<std::function<void()>> Form::keyAction(const KeyEvent& event) {
  const std::function<void()> nothing;
  // Menu shortcuts come first and match only the exact combination: Ctrl+Shift+C is not
  // Ctrl+C. Hidden items still carry theirs.
  if (event.ctrl) {
    if (menu_ != nullptr) {
      if (MenuItem* item = menu_->findShortCut(event.shortCut())) {
        return [item] { item->click(); };
      }
    }
    if (isArrow(event.key)) {
      return nothing;  // only the bare arrows move the focus
    }
    return std::nullopt;
  }
  const bool letter = event.key >= 'A' && event.key <= 'Z';
  const bool digit = event.key >= '0' && event.key <= '9';
  if (letter || digit) {
    // With Alt, or alone while a control has the focus: none of the controls takes typed
    // text, so a plain letter is an access key too.
    if (!event.alt && focused_ == nullptr) {
      return std::nullopt;
    }
    if (Button* button = buttonWithAccessKey(static_cast<char>(event.key))) {
      return [button] { button->click(); };
    }
    if (event.alt) {
      return std::nullopt;
    }
    return nothing;
  }
  if (isArrow(event.key)) {
    if (event.alt || event.shift) {
      return nothing;
    }
    const bool forward = event.key == key::kRight || event.key == key::kDown;
    return [this, forward] { setFocus(nextInTabOrder(forward, false)); };
  }
  if (event.alt) {
    // Alt+F4, and Alt+Space for the system menu, belong to the system; Alt+Enter and
    // Alt+Space press no button.
    return std::nullopt;
  }
  switch (event.key) {
    case key::kTab: {
      const bool forward = !event.shift;
      return [this, forward] { setFocus(nextInTabOrder(forward, true)); };
    }
    case key::kEnter:
    case key::kSpace:
      // Only the focused button; there is no default button.
      if (Button* button = asButton(focused_)) {
        return [button] { button->click(); };
      }
      return nothing;
    case key::kEscape:
      return nothing;  // no cancel button: Escape does nothing
    default:
      return std::nullopt;
  }
}

bool Form::keyDown(const KeyEvent& event) {
  if (closed_) {
    return true;  // nothing reaches a closed form, nor its window
  }
  const auto action = keyAction(event);
  if (!action) {
    return false;
  }
  if (*action && !event.repeat) {
    (*action)();
  }
  return true;
}

}  // namespace kamdol::toolkit
