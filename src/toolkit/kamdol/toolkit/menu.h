// A main menu whose items may be hidden and still carry keyboard shortcuts.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kamdol/toolkit/keys.h"

namespace kamdol::toolkit {

class MenuItem {
 public:
  struct Layout {
    std::string name;
    std::string caption;
    ShortCut shortCut = 0;
    bool visible = true;
    bool enabled = true;
  };
  explicit MenuItem(Layout layout) : layout_(std::move(layout)) {}
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  const std::string& name() const { return layout_.name; }
  const std::string& caption() const { return layout_.caption; }
  ShortCut shortCut() const { return layout_.shortCut; }
  bool visible() const { return layout_.visible; }
  bool enabled() const { return layout_.enabled; }

  void click();
  std::function<void()> onClick;

 private:
  Layout layout_;
};

class MainMenu {
 public:
  explicit MainMenu(std::string name) : name_(std::move(name)) {}
  MainMenu(const MainMenu&) = delete;
  MainMenu& operator=(const MainMenu&) = delete;

  const std::string& name() const { return name_; }
  void add(MenuItem& item) { items_.push_back(&item); }
  const std::vector<MenuItem*>& items() const { return items_; }

  // The enabled item whose shortcut is exactly `shortCut`, hidden or not.
  MenuItem* findShortCut(ShortCut shortCut) const;

 private:
  std::string name_;
  std::vector<MenuItem*> items_;
};

}  // namespace kamdol::toolkit
