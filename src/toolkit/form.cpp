#include "kamdol/toolkit/form.h"

#include <algorithm>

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

void Form::add(Control& control) {
  controls_.push_back(&control);
  control.onChanged = [this, &control] {
    if (peer_ != nullptr) {
      peer_->controlChanged(control);
    }
  };
}

void Form::close() {
  if (peer_ != nullptr) {
    peer_->close();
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

Button* Form::buttonWithAccessKey(char letter) const {
  for (Control* control : controls_) {
    if (auto* button = dynamic_cast<Button*>(control)) {
      if (accessKeyOf(button->caption()) == letter) {
        return button;
      }
    }
  }
  return nullptr;
}

bool Form::keyDown(const KeyEvent& event) {
  // Menu shortcuts come first and match only the exact combination: Ctrl+Shift+C is not
  // Ctrl+C. Hidden items still carry theirs.
  if (event.ctrl) {
    if (menu_ != nullptr) {
      if (MenuItem* item = menu_->findShortCut(event.shortCut())) {
        item->click();
        return true;
      }
    }
    return false;
  }
  const bool letter = event.key >= 'A' && event.key <= 'Z';
  const bool digit = event.key >= '0' && event.key <= '9';
  if (letter || digit) {
    // With Alt, or alone while a control has the focus: none of the controls takes typed
    // text, so a plain letter is an access key too.
    if (!event.alt && focused_ == nullptr) {
      return false;
    }
    if (Button* button = buttonWithAccessKey(static_cast<char>(event.key))) {
      button->click();
      return true;
    }
    return !event.alt;
  }
  if (event.alt) {
    return false;  // Alt+F4 and the system menu belong to the system
  }
  switch (event.key) {
    case key::kTab:
      setFocus(nextInTabOrder(!event.shift, true));
      return true;
    case key::kRight:
    case key::kDown:
      setFocus(nextInTabOrder(true, false));
      return true;
    case key::kLeft:
    case key::kUp:
      setFocus(nextInTabOrder(false, false));
      return true;
    case key::kEnter:
    case key::kSpace:
      // Only the focused button; there is no default button.
      if (auto* button = dynamic_cast<Button*>(focused_)) {
        button->click();
      }
      return true;
    case key::kEscape:
      return true;  // no cancel button: Escape does nothing
    default:
      return false;
  }
}

}  // namespace kamdol::toolkit
