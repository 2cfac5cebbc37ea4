// What every visible control of a form has: a kind, a name, a place, and a place in the
// tab order.
#pragma once

#include <functional>
#include <string>
#include <utility>

namespace kamdol::toolkit {

struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Which class a control is. Code that treats the kinds differently switches over this
// without a default, so a new kind does not compile until every such place handles it.
enum class ControlKind { kProgressBar, kButton };

class Form;

class Control {
 public:
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control() = default;

  ControlKind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  // In pixels of the stored layout; Form::scaledGeometry gives them for a screen.
  const Bounds& bounds() const { return bounds_; }
  int tabOrder() const { return tabOrder_; }
  // Whether Tab stops here; arrow keys visit every control regardless.
  bool tabStop() const { return tabStop_; }

  // Called after any change of what the control shows (caption, range, position...). The
  // form the control belongs to hears of the change on its own, so this stays free for
  // the control's user.
  std::function<void()> onChanged;

 protected:
  Control(ControlKind kind, std::string name, Bounds bounds, int tabOrder, bool tabStop)
      : kind_(kind),
        name_(std::move(name)),
        bounds_(bounds),
        tabOrder_(tabOrder),
        tabStop_(tabStop) {}

  void changed();

 private:
  friend class Form;

  ControlKind kind_;
  std::string name_;
  Bounds bounds_;
  int tabOrder_;
  bool tabStop_;
  Form* form_ = nullptr;  // set by Form::add
};

}  // namespace kamdol::toolkit
