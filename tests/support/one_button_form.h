// A form with one button and a timer whose handler the test chooses, for the tests of the
// backends that drive a form without caring what it shows.
#pragma once

#include <string>
#include <vector>

#include "kamdol/toolkit/application.h"
#include "kamdol/toolkit/button.h"
#include "kamdol/toolkit/form.h"
#include "kamdol/toolkit/timer.h"

namespace kamdol::testing {

class OneButtonForm : public toolkit::Form {
 public:
  explicit OneButtonForm(toolkit::Application&)
      : Form({.name = "Form1",
              .caption = "test",
              .clientWidth = 100,
              .clientHeight = 20,
              .font = {},
              .alwaysOnTop = true}),
        button({.name = "Button1", .bounds = {}, .tabOrder = 0, .caption = "&Go"}),
        timer(0) {
    add(button);
    add(timer);
    button.onClick = [this] { clicks.push_back("Button1"); };
  }
  toolkit::Button button;
  toolkit::Timer timer;
  std::vector<std::string> clicks;
};

}  // namespace kamdol::testing
