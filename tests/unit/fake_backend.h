// A backend without a screen: it records what a form shows and lets a test drive time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kamdol/toolkit/backend.h"
#include "kamdol/toolkit/form.h"
#include "manual_clock.h"

namespace kamdol::fakes {

class FakePeer : public toolkit::FormPeer {
 public:
  explicit FakePeer(toolkit::Form& form) : form_(form) {}
  void captionChanged() override { captions.push_back(form_.caption()); }
  void controlChanged(toolkit::Control&) override {}
  void focusChanged(toolkit::Control* control) override { focused = control; }
  void centre() override {}
  void show() override {}
  void setKeptOnTop(bool) override {}
  void close() override { closed = true; }
  void* nativeHandle() override { return this; }

  std::vector<std::string> captions;
  toolkit::Control* focused = nullptr;
  bool closed = false;

 private:
  toolkit::Form& form_;
};

class FakeBackend : public toolkit::Backend {
 public:
  explicit FakeBackend(std::vector<std::string> args) : args_(std::move(args)) {}

  std::vector<std::string> arguments() override { return args_; }
  void setTitle(const std::string& newTitle) override { title = newTitle; }
  std::unique_ptr<toolkit::FormPeer> createPeer(toolkit::Form& form) override {
    auto created = std::make_unique<FakePeer>(form);
    peer = created.get();
    return created;
  }
  std::unique_ptr<toolkit::TimerDriver> createTimerDriver(toolkit::Timer& timer) override {
    auto driver = std::make_unique<ManualTimerDriver>(&timer);
    clock = driver.get();
    return driver;
  }
  void showApplication() override {}
  void messageBox(const std::string& boxTitle, const std::string& text) override {
    messages.push_back({boxTitle, text});
    if (whileMessageIsUp) {
      whileMessageIsUp();
    }
  }
  int run(toolkit::Form&) override { return 0; }

  struct Message {
    std::string title;
    std::string text;
  };
  std::string title;
  FakePeer* peer = nullptr;
  ManualTimerDriver* clock = nullptr;
  std::vector<Message> messages;
  std::function<void()> whileMessageIsUp;  // the user's time before pressing OK

 private:
  std::vector<std::string> args_;
};

}  // namespace kamdol::fakes
