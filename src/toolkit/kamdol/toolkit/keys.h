// Keys as the portable part sees them, and the shortcut codes that menu items carry.
#pragma once

#include <optional>
#include <string_view>

namespace kamdol::toolkit {

// A key code plus modifier bits: kCtrl + 'S' is Ctrl+S. Letters are their upper-case
// character codes.
using ShortCut = int;
inline constexpr ShortCut kShift = 0x2000;
inline constexpr ShortCut kCtrl = 0x4000;
inline constexpr ShortCut kAlt = 0x8000;

namespace key {
inline constexpr int kTab = 0x09;
inline constexpr int kEnter = 0x0D;
inline constexpr int kEscape = 0x1B;
inline constexpr int kSpace = 0x20;
inline constexpr int kLeft = 0x25;
inline constexpr int kUp = 0x26;
inline constexpr int kRight = 0x27;
inline constexpr int kDown = 0x28;
inline constexpr int kF4 = 0x73;
}  // namespace key

struct KeyEvent {
  int key = 0;  // one of key::k..., or 'A' to 'Z' for a letter; other codes pass through
  bool shift = false;
  bool ctrl = false;
  bool alt = false;

  ShortCut shortCut() const {
    return key | (shift ? kShift : 0) | (ctrl ? kCtrl : 0) | (alt ? kAlt : 0);
  }
};

// The upper-case letter or digit after a single '&' in a caption ("Go(&s)" gives 'S');
// "&&" stands for an ampersand itself.
std::optional<char> accessKeyOf(std::string_view caption);

// Where the access key stands in `caption`, or npos; a backend underlines it there.
std::string_view::size_type accessKeyPosition(std::string_view caption);

}  // namespace kamdol::toolkit
