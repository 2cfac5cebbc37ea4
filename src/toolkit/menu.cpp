#include "kamdol/toolkit/menu.h"

namespace kamdol::toolkit {

void MenuItem::click() {
  if (onClick) {
    onClick();
  }
}

MenuItem* MainMenu::findShortCut(ShortCut shortCut) const {
  if (shortCut == 0) {
    return nullptr;
  }
  for (MenuItem* item : items_) {
    if (item->shortCut() == shortCut && item->enabled()) {
      return item;
    }
  }
  return nullptr;
}

}  // namespace kamdol::toolkit
