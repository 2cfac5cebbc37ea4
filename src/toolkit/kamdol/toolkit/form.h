// A top-level window holding controls, timers and a main menu, and the rules for the
// keyboard: which key reaches which control or menu item.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kamdol/toolkit/button.h"
#include "kamdol/toolkit/control.h"
#include "kamdol/toolkit/keys.h"
#include "kamdol/toolkit/layout.h"
#include "kamdol/toolkit/menu.h"
#include "kamdol/toolkit/timer.h"

namespace kamdol::toolkit {

class FormPeer;

enum class Charset { kDefault, kShiftJis };

struct Font {
  // Tried in order; the first one the system has is used.
  std::vector<std::string> families;
  Charset charset = Charset::kDefault;
  int height = 12;  // character height in pixels at 96 dots per inch
};

class Form {
 public:
  struct Layout {
    std::string name;
    std::string caption;
    int clientWidth = 0;
    int clientHeight = 0;
    Font font;
    bool alwaysOnTop = false;
  };
  explicit Form(Layout layout);
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;
  virtual ~Form();

  const Layout& layout() const { return layout_; }
  const std::string& caption() const { return caption_; }
  void setCaption(std::string caption);

  // The stored layout on a screen of `dpi` dots per inch: the font's height, the client
  // area and, through ScaledGeometry::place, each control's place.
  ScaledGeometry scaledGeometry(int dpi) const;

  // Components, in the order they are added; the form owns none of them. A control
  // belongs to one form only: adding it to a second one throws std::logic_error.
  void add(Control& control);
  void add(Timer& timer) { timers_.push_back(&timer); }
  void setMenu(MainMenu& menu) { menu_ = &menu; }
  const std::vector<Control*>& controls() const { return controls_; }
  // The controls in the order a user meets them: the tab order, controls that are no tab
  // stop in their place in it. What the arrow keys walk through, and what a screen reader
  // is shown, while controls() keeps the stored order (which also stacks them).
  std::vector<Control*> inTabOrder() const;
  const std::vector<Timer*>& timers() const { return timers_; }
  MainMenu* menu() const { return menu_; }

  // Runs once, when the form has its native window but before it is first shown.
  std::function<void()> onCreate;

  // Shows the window for the first time: centred on the desktop, then told it is shown
  // (the first control in the tab order takes the focus), then on screen and active, then
  // the focus given to the native control, which only a window on screen can take.
  void show();

  // Closes the window; closing the main form ends the program. From here on the form is
  // inert: its timers are disarmed before the window goes, so a tick that was already due
  // never runs, and no key or click reaches its controls any more.
  void close();
  bool closed() const { return closed_; }

  Control* focused() const { return focused_; }
  // Moves the keyboard focus, and the backend's with it.
  void setFocus(Control* control);

  // A key pressed while this form is active. Carries out what it means and tells whether
  // the key was used; a key that was not (Alt+F4, say) goes on to the system. A key held
  // down and repeating is used up without acting again: one press, one command.
  bool keyDown(const KeyEvent& event);

  // Backend side.
  void attach(FormPeer* peer);
  FormPeer* peer() const { return peer_; }
  // The focus moved natively (a mouse click, say).
  void focusMovedTo(Control* control) { focused_ = control; }
  // A button was pressed natively (a mouse click); nothing happens once the form is closed.
  void buttonClicked(Button& button);
  // The system is closing the window (its close box, Alt+F4): the form becomes inert as
  // close() makes it, without asking the backend to close what is already closing.
  void closedNatively();
  // The system asks whether the program may end with the session (the session manager's
  // save request, WM_QUERYENDSESSION). It may, at once, whatever the window is doing: the
  // program keeps nothing to save, and may itself have asked for that end. Nothing changes,
  // so a session that another program keeps from ending finds the window as it was.
  bool sessionEndQueried() const { return true; }
  // The session is ending: the form closes as from its close box, with no request of its
  // own, and the program ends.
  void sessionEnded() { close(); }
  // The system minimised, shaded, lowered, maximised or made the window fullscreen, or
  // left it off a workspace, although it offers none of that (a window manager that draws
  // a minimise button or offers Shade in its menu all the same, a program that asks for
  // it): it comes back at once, unshaded, above the others, at its size and centred place,
  // with the focus where it was. Nothing happens once the form is closed.
  void displacedNatively();
  // The native handle, for the system to own its dialogs by; null before the window exists.
  void* nativeHandle() const;

 private:
  // What a key does: nothing when the key is not the form's, an empty action when the form
  // takes it but it does nothing.
  std::optional<std::function<void()>> keyAction(const KeyEvent& event);
  friend class Control;
  void controlChanged(Control& control);
  // Runs just before the window is first on screen.
  void shown();
  void disarmTimers();
  Control* nextInTabOrder(bool forward, bool tabStopsOnly) const;
  Button* buttonWithAccessKey(char letter) const;

  Layout layout_;
  std::string caption_;
  std::vector<Control*> controls_;
  std::vector<Timer*> timers_;
  MainMenu* menu_ = nullptr;
  Control* focused_ = nullptr;
  FormPeer* peer_ = nullptr;
  bool closed_ = false;
};

}  // namespace kamdol::toolkit
