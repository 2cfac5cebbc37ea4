#include "kamdol/toolkit/button.h"

#include <string>
#include <utility>

namespace kamdol::toolkit {

void Button::setCaption(std::string caption) {
  caption_ = std::move(caption);
  changed();
}

void Button::click() {
  if (onClick) {
    onClick();
  }
}

}  // namespace kamdol::toolkit
