#include "kamdol/toolkit/application.h"

namespace kamdol::toolkit {

Application::~Application() {
  // Timers stop before their forms' native windows go, and those before the forms.
  for (auto& link : forms_) {
    for (Timer* timer : link.form->timers()) {
      timer->setDriver(nullptr);
    }
    link.form->attach(nullptr);
  }
}

void Application::initialize() {
  arguments_ = backend_.arguments();
}

void Application::setTitle(std::string title) {
  title_ = std::move(title);
  backend_.setTitle(title_);
}

void Application::adopt(std::unique_ptr<Form> owned) {
  Form& form = *owned;
  auto peer = backend_.createPeer(form);
  form.attach(peer.get());
  forms_.push_back(FormLink{std::move(owned), std::move(peer), {}});
  auto& drivers = forms_.back().drivers;
  for (Timer* timer : form.timers()) {
    drivers.push_back(backend_.createTimerDriver(*timer));
    timer->setDriver(drivers.back().get());
  }
  if (form.onCreate) {
    form.onCreate();
  }
}

int Application::run() {
  if (forms_.empty()) {
    return 0;
  }
  return backend_.run(*forms_.front().form);
}

void Application::messageBox(const std::string& text) {
  backend_.messageBox(title_, text);
}

std::string Application::paramStr(std::size_t index) const {
  return index < arguments_.size() ? arguments_[index] : std::string();
}

}  // namespace kamdol::toolkit
