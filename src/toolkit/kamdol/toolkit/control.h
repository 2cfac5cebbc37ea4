// What every visible control of a form has: a name, a place, and a place in the tab order.
#pragma once

#include <functional>
#include <string>

namespace kamdol::toolkit {

struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

class Control {
 public:
  Control(std::string name, Bounds bounds, int tabOrder, bool tabStop)
      : name_(std::move(name)), bounds_(bounds), tabOrder_(tabOrder), tabStop_(tabStop) {}
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;
  virtual ~Control() = default;

  const std::string& name() const { return name_; }
  // In pixels of the stored layout; a backend scales them for the screen's font.
  const Bounds& bounds() const { return bounds_; }
  int tabOrder() const { return tabOrder_; }
  // Whether Tab stops here; arrow keys visit every control regardless.
  bool tabStop() const { return tabStop_; }

  // Called after any change a backend has to mirror (caption, range, position...).
  std::function<void()> onChanged;

 protected:
  void changed() {
    if (onChanged) {
      onChanged();
    }
  }

 private:
  std::string name_;
  Bounds bounds_;
  int tabOrder_;
  bool tabStop_;
};

}  // namespace kamdol::toolkit
