// Key messages as KeyEvent. The portable key codes are Windows' virtual-key codes, so
// only the set of keys the form's rules name has to be picked out.
#include "win32_internal.h"

namespace kamdol::toolkit::win32 {

static_assert(key::kTab == VK_TAB && key::kEnter == VK_RETURN && key::kEscape == VK_ESCAPE &&
              key::kSpace == VK_SPACE && key::kLeft == VK_LEFT && key::kUp == VK_UP &&
              key::kRight == VK_RIGHT && key::kDown == VK_DOWN && key::kF4 == VK_F4);

namespace {

bool isAlphanumeric(WPARAM code) {
  return (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') ||
         (code >= '0' && code <= '9');
}

// The portable code of a virtual key, or 0 for one the rules do not name.
int portableKey(WPARAM vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) {
    return static_cast<int>(vk);
  }
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
    return static_cast<int>('0' + (vk - VK_NUMPAD0));
  }
  switch (vk) {
    case VK_TAB:
    case VK_RETURN:
    case VK_SPACE:
    case VK_ESCAPE:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_F4:
      return static_cast<int>(vk);
    default:
      return 0;
  }
}

bool isDown(int vk) {
  return (GetKeyState(vk) & 0x8000) != 0;
}

}  // namespace

Modifiers heldModifiers() {
  return {.shift = isDown(VK_SHIFT), .ctrl = isDown(VK_CONTROL), .alt = isDown(VK_MENU)};
}

std::optional<KeyEvent> keyEventOf(const MSG& msg, Modifiers held) {
  if (msg.message != WM_KEYDOWN && msg.message != WM_SYSKEYDOWN) {
    return std::nullopt;
  }
  const int key = portableKey(msg.wParam);
  if (key == 0) {
    return std::nullopt;
  }
  // Bit 30 of a key message: the key was already down, so this one is an auto-repeat.
  const bool repeat = (static_cast<std::uintptr_t>(msg.lParam) & (1u << 30)) != 0;
  return KeyEvent{
      .key = key, .shift = held.shift, .ctrl = held.ctrl, .alt = held.alt, .repeat = repeat};
}

bool isUnusedAccessChar(const MSG& msg) {
  return msg.message == WM_SYSCHAR && isAlphanumeric(msg.wParam);
}

}  // namespace kamdol::toolkit::win32
