// The application object: its title, its forms, the event loop and message boxes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kamdol/toolkit/backend.h"
#include "kamdol/toolkit/form.h"

namespace kamdol::toolkit {

class Application {
 public:
  explicit Application(Backend& backend) : backend_(backend) {}
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  ~Application();

  void initialize();
  const std::string& title() const { return title_; }
  void setTitle(std::string title);

  // Creates a form of class F, constructed as F(*this, args...), and keeps it until the
  // application ends. The form gets its native window and its timers their clock (a timer
  // with an interval starts running here), then its creation event runs. The first form
  // created is the main one.
  template <class F, class... Args>
  F& createForm(Args&&... args) {
    auto form = std::make_unique<F>(*this, std::forward<Args>(args)...);
    F& created = *form;
    adopt(std::move(form));
    return created;
  }
  // Shows the main form as run() does before its loop: the backend's own window first,
  // then the form (Form::show).
  void showMainForm();
  // Shows the main form and runs the event loop until it closes.
  int run();

  // A modal message under the application's title, with one OK button. A main form that
  // stays on top of other windows stops doing so while the message is up, so as not to
  // hide it, unless it is closed meanwhile.
  void messageBox(const std::string& text);

  // The i-th command-line argument (0 is the program path); empty when absent.
  std::string paramStr(std::size_t index) const;
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  void adopt(std::unique_ptr<Form> form);

  // Torn down drivers first, then the native window, then the form.
  struct FormLink {
    std::unique_ptr<Form> form;
    std::unique_ptr<FormPeer> peer;
    std::vector<std::unique_ptr<TimerDriver>> drivers;
  };

  Backend& backend_;
  std::string title_;
  std::vector<std::string> arguments_;
  std::vector<FormLink> forms_;
};

}  // namespace kamdol::toolkit
