// Real keys through a backend's own input handling to the main window's routing: the one
// table the Qt and the Win32 backends' tests both type. A sample of each kind of key; the
// full table of what each key does is the form's own (tests/unit/kmain_test.cpp). Each
// backend's test turns `key` into its native key and types it into the focused control.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "kamdol/toolkit/keys.h"

namespace kamdol::testing {

struct BackendKeyCase {
  const char* name;
  const char* focus;  // the control that has the focus before
  toolkit::KeyEvent key;
  std::vector<std::string> calls;  // what the window asked of the system
  const char* focusAfter;          // null: unchanged
};

inline void PrintTo(const BackendKeyCase& c, std::ostream* os) {
  *os << c.name;
}

inline std::vector<BackendKeyCase> backendKeyCases() {
  namespace key = toolkit::key;
  return {
      {"CtrlT", "btnCancel", {.key = 'T', .ctrl = true}, {"trash"}, nullptr},
      {"CtrlShiftT", "btnCancel", {.key = 'T', .shift = true, .ctrl = true}, {}, nullptr},
      {"CtrlAltT", "btnCancel", {.key = 'T', .ctrl = true, .alt = true}, {}, nullptr},
      {"AltD", "btnCancel", {.key = 'D', .alt = true}, {"shutdown"}, nullptr},
      {"AltXNothing", "btnCancel", {.key = 'X', .alt = true}, {}, nullptr},
      {"PlainR", "btnVersion", {.key = 'R'}, {"restart"}, nullptr},
      {"ShiftR", "btnVersion", {.key = 'R', .shift = true}, {"restart"}, nullptr},
      {"PlainTOnTheBar", "ProgressBar1", {.key = 'T'}, {"trash"}, nullptr},
      // Once: the button does not press itself as well.
      {"SpaceOnTrash", "btnTrash", {.key = key::kSpace}, {"trash"}, nullptr},
      {"ShiftSpaceOnTrash", "btnTrash", {.key = key::kSpace, .shift = true}, {"trash"}, nullptr},
      {"EnterOnReboot", "btnReboot", {.key = key::kEnter}, {"restart"}, nullptr},
      {"EnterOnTheBar", "ProgressBar1", {.key = key::kEnter}, {}, nullptr},
      {"EscapeNothing", "btnTrash", {.key = key::kEscape}, {}, nullptr},
      {"Tab", "btnCancel", {.key = key::kTab}, {}, "btnStop"},
      {"ShiftTab", "btnCancel", {.key = key::kTab, .shift = true}, {}, "btnVersion"},
      {"TabSkipsTheBar", "btnVersion", {.key = key::kTab}, {}, "btnCancel"},
      {"RightToTheBar", "btnVersion", {.key = key::kRight}, {}, "ProgressBar1"},
      {"UpFromTheBar", "ProgressBar1", {.key = key::kUp}, {}, "btnVersion"},
      {"DownAroundToCancel", "ProgressBar1", {.key = key::kDown}, {}, "btnCancel"},
      // Only the bare arrows move the focus; the native controls' own handling would move
      // it in creation order, or press the button.
      {"CtrlRightStays", "btnCancel", {.key = key::kRight, .ctrl = true}, {}, nullptr},
      {"AltLeftStays", "btnStop", {.key = key::kLeft, .alt = true}, {}, nullptr},
      {"ShiftDownStays", "btnStop", {.key = key::kDown, .shift = true}, {}, nullptr},
  };
}

}  // namespace kamdol::testing
