#include "kamdol/toolkit/application.h"

#include <cstddef>
#include <string>
#include <utility>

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

void Application::showMainForm() {
  if (forms_.empty()) {
    return;
  }
  backend_.showApplication();
  forms_.front().form->show();
}

int Application::run() {
  if (forms_.empty()) {
    return 0;
  }
  showMainForm();
  return backend_.run(*forms_.front().form);
}

void Application::messageBox(const std::string& text) {
  Form* main = forms_.empty() ? nullptr : forms_.front().form.get();
  FormPeer* peer = main != nullptr && main->layout().alwaysOnTop && !main->closed()
                       ? forms_.front().peer.get()
                       : nullptr;
  if (peer != nullptr) {
    peer->setKeptOnTop(false);
  }
  backend_.messageBox(title_, text);
  if (peer != nullptr && !main->closed()) {
    peer->setKeptOnTop(true);
  }
}

std::string Application::paramStr(std::size_t index) const {
  return index < arguments_.size() ? arguments_[index] : std::string();
}

}  // namespace kamdol::toolkit
