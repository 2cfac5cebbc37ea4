// A push button whose caption may mark an access key with '&'.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "kamdol/toolkit/control.h"

namespace kamdol::toolkit {

class Button : public Control {
 public:
  struct Layout {
    std::string name;
    Bounds bounds;
    int tabOrder = 0;
    std::string caption;
  };
  explicit Button(Layout layout)
      : Control(ControlKind::kButton, std::move(layout.name), layout.bounds, layout.tabOrder, true),
        caption_(std::move(layout.caption)) {}

  const std::string& caption() const { return caption_; }
  void setCaption(std::string caption);

  // Runs onClick, as a mouse click, its access key or Enter/Space on it would.
  void click();
  std::function<void()> onClick;

 private:
  std::string caption_;
};

}  // namespace kamdol::toolkit
