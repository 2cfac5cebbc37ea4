// Win32FormPeer: a form's window with a smooth progress bar and push buttons, mirroring the
// portable state and feeding clicks, focus moves and keys back to the form.
#include "kamdol/toolkit/layout.h"
#include "kamdol/toolkit/progress_bar.h"
#include "win32_internal.h"
// After windows.h, whose types it uses.
#include <dwmapi.h>

#include <vector>

namespace kamdol::toolkit::win32 {

namespace {

constexpr const wchar_t* kFormClass = L"KamdolForm";
// A single fixed border: no sizing frame, and neither minimise nor maximise box.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
// Posted to a form's window when it has been minimised.
constexpr UINT kMinimized = WM_APP + 2;

int CALLBACK noteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;  // one is enough
}

// The first of `families` the system has. Without any, the first is asked for anyway and
// Windows' font mapper picks a font of the requested character set.
std::wstring availableFace(const std::vector<std::string>& families) {
  if (families.empty()) {
    return {};
  }
  HDC screen = GetDC(nullptr);
  std::wstring chosen;
  for (const std::string& family : families) {
    const std::wstring face = toWide(family);
    LOGFONTW wanted{};
    wanted.lfCharSet = DEFAULT_CHARSET;
    face.copy(wanted.lfFaceName, LF_FACESIZE - 1);
    bool found = false;
    EnumFontFamiliesExW(screen, &wanted, noteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
    if (found) {
      chosen = face;
      break;
    }
  }
  ReleaseDC(nullptr, screen);
  return chosen.empty() ? toWide(families.front()) : chosen;
}

HFONT createFont(const Font& font, int height) {
  const BYTE charset = font.charset == Charset::kShiftJis ? SHIFTJIS_CHARSET : DEFAULT_CHARSET;
  // A negative height asks for the character height, not the cell height.
  return CreateFontW(-height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                     availableFace(font.families).c_str());
}

}  // namespace

HICON applicationIcon() {
  HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
  return icon != nullptr ? icon : LoadIconW(nullptr, IDI_APPLICATION);
}

ATOM Win32FormPeer::windowClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW description{};
    description.cbSize = sizeof description;
    description.lpfnWndProc = &Win32FormPeer::windowProc;
    description.hInstance = GetModuleHandleW(nullptr);
    description.hIcon = applicationIcon();
    description.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    description.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    description.lpszClassName = kFormClass;
    const ATOM registered = RegisterClassExW(&description);
    if (registered == 0) {
      failFatally(L"RegisterClassExW");
    }
    return registered;
  }();
  return atom;
}

Win32FormPeer::Win32FormPeer(Form& form, HWND owner, bool main) : form_(form), main_(main) {
  // Made at (0, 0) at the size it has at the system's DPI, the primary monitor's: sized
  // again below only where the window's own DPI differs. Every call on a window is a round
  // trip to the window server under Wine, and sizing a made window costs a few.
  const DWORD exStyle = form.layout().alwaysOnTop ? WS_EX_TOPMOST : 0;
  const UINT systemDpi = GetDpiForSystem();
  const SIZE guessed =
      outerSize(form_.scaledGeometry(static_cast<int>(systemDpi)), kFormStyle, exStyle, systemDpi);
  // windowProc sets hwnd_ from WM_NCCREATE on.
  CreateWindowExW(exStyle, MAKEINTATOM(windowClass()), toWide(form.caption()).c_str(), kFormStyle,
                  0, 0, guessed.cx, guessed.cy, owner, nullptr, GetModuleHandleW(nullptr), this);
  if (hwnd_ == nullptr) {
    failFatally(L"CreateWindowExW");
  }
  // Windows greys these itself whenever the menu opens; greyed from the start, they read
  // the same to anything that inspects the menu without opening it.
  if (HMENU systemMenu = GetSystemMenu(hwnd_, FALSE)) {
    EnableMenuItem(systemMenu, SC_MINIMIZE, MF_BYCOMMAND | MF_GRAYED);
    EnableMenuItem(systemMenu, SC_MAXIMIZE, MF_BYCOMMAND | MF_GRAYED);
  }
  const UINT dpi = GetDpiForWindow(hwnd_);
  createControls(dpi);
  // NOTE: none of the controls takes text, so none gets an input context: with a Japanese
  // input method switched on, a letter would otherwise arrive as VK_PROCESSKEY and start a
  // composition instead of reaching the access keys.
  // IACE_CHILDREN reaches the controls only; flags 0, the window itself.
  ImmAssociateContextEx(hwnd_, nullptr, 0);
  ImmAssociateContextEx(hwnd_, nullptr, IACE_CHILDREN);
  layOut(dpi, nullptr, false);
}

Win32FormPeer::~Win32FormPeer() {
  if (hwnd_ != nullptr) {
    main_ = false;  // torn down with the application, not closed: nothing left to quit
    DestroyWindow(hwnd_);
  }
  if (font_ != nullptr) {
    DeleteObject(font_);
  }
}

LRESULT CALLBACK Win32FormPeer::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* creating =
        static_cast<Win32FormPeer*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    creating->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creating));
  }
  auto* self = reinterpret_cast<Win32FormPeer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->children_.clear();
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
  return self->handle(message, wParam, lParam);
}

// NOTE: the controls are subclassed by their window procedure, not with SetWindowSubclass,
// which keeps its data in a window property: under Wine reading it is a round trip to the
// window server, on every message to every control.
LRESULT CALLBACK Win32FormPeer::controlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  // A control's parent is its form's window, which holds the peer.
  auto* self = reinterpret_cast<Win32FormPeer*>(GetWindowLongPtrW(GetParent(hwnd), GWLP_USERDATA));
  WNDPROC original = nullptr;
  if (self != nullptr) {
    for (const Child& child : self->children_) {
      if (child.hwnd == hwnd) {
        original = child.original;
        if (message == WM_SETFOCUS) {
          // A mouse click, or Windows restoring the focus: the form's rules follow the focus.
          self->form_.focusMovedTo(child.control);
        }
        break;
      }
    }
  }
  if (original == nullptr) {
    // Its form gone first: what the control was made with is its class's procedure.
    original = reinterpret_cast<WNDPROC>(GetClassLongPtrW(hwnd, GCLP_WNDPROC));
  }
  if (message == WM_NCDESTROY &&
      GetWindowLongPtrW(hwnd, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&controlProc)) {
    SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(original));
  }
  return CallWindowProcW(original, hwnd, message, wParam, lParam);
}

Win32FormPeer* Win32FormPeer::owning(HWND hwnd) {
  const HWND root = hwnd != nullptr ? GetAncestor(hwnd, GA_ROOT) : nullptr;
  if (root == nullptr || GetClassLongPtrW(root, GCW_ATOM) != windowClass()) {
    return nullptr;
  }
  return reinterpret_cast<Win32FormPeer*>(GetWindowLongPtrW(root, GWLP_USERDATA));
}

LRESULT Win32FormPeer::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        if (Control* control = controlOf(reinterpret_cast<HWND>(lParam))) {
          switch (control->kind()) {
            case ControlKind::kButton:
              form_.buttonClicked(static_cast<Button&>(*control));
              return 0;
            case ControlKind::kProgressBar:
              break;
          }
        }
      }
      break;
    case WM_ACTIVATE:
      // Back to the control that had the focus, as a dialog would; DefWindowProc would
      // give it to the window itself.
      if (LOWORD(wParam) != WA_INACTIVE) {
        if (HWND focus = controlWindow(form_.focused())) {
          SetFocus(focus);
          return 0;
        }
      }
      break;
    case WM_SETFOCUS:
      if (HWND focus = controlWindow(form_.focused())) {
        SetFocus(focus);
        return 0;
      }
      break;
    case WM_DPICHANGED: {
      // Declared per-monitor aware, the window lays itself out again for the new screen:
      // at the suggested rectangle's place, in its own computed size (the font's scaling
      // rounds differently from Windows' suggestion), in one move, so that Windows does not
      // see a window of the new size on the old screen and send WM_DPICHANGED again.
      // https://learn.microsoft.com/windows/win32/hidpi/wm-dpichanged
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      const POINT topLeft{suggested->left, suggested->top};
      layOut(HIWORD(wParam), &topLeft);
      return 0;
    }
    case WM_SIZE:
      // Minimised all the same (ShowWindow from another program, the shell): the form
      // decides what follows, once the minimising is over. NOTE: WM_SIZE comes in the
      // middle of it; Windows activates another window after it, which would undo a
      // restore made here.
      if (wParam == SIZE_MINIMIZED) {
        PostMessageW(hwnd_, kMinimized, 0, 0);
        return 0;
      }
      break;
    case kMinimized:
      if (IsIconic(hwnd_)) {
        form_.displacedNatively();
      }
      return 0;
    case WM_QUERYENDSESSION:
      return form_.sessionEndQueried() ? TRUE : FALSE;
    case WM_ENDSESSION:
      // NOTE: Windows may end the process as soon as this returns, so the window closes here.
      // https://learn.microsoft.com/windows/win32/shutdown/wm-endsession
      if (wParam != FALSE) {
        form_.sessionEnded();
      }
      return 0;
    case WM_CLOSE:
      form_.closedNatively();  // no-op when the form itself asked to close
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      if (main_) {
        PostQuitMessage(0);
      }
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd_, message, wParam, lParam);
}

void Win32FormPeer::createControls(UINT dpi) {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const ScaledGeometry geometry = form_.scaledGeometry(static_cast<int>(dpi));
  const std::vector<Control*>& controls = form_.controls();
  // Later controls lie on top of earlier ones, so the buttons lie on the bar that comes
  // first; WS_CLIPSIBLINGS keeps the bar from painting over them. A new child goes to the
  // bottom of its siblings, so the controls are made last first. Each is made where it
  // stands and with its caption: every call on a window is a round trip to the window
  // server under Wine, and a few for each control add up before the window can show.
  std::vector<HWND> made(controls.size(), nullptr);
  for (std::size_t i = controls.size(); i-- > 0;) {
    Control& control = *controls[i];
    const Bounds b = geometry.place(control);
    switch (control.kind()) {
      case ControlKind::kProgressBar:
        made[i] = CreateWindowExW(0, PROGRESS_CLASSW, L"",
                                  WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | PBS_SMOOTH, b.left,
                                  b.top, b.width, b.height, hwnd_, nullptr, instance, nullptr);
        break;
      case ControlKind::kButton:
        // BS_PUSHBUTTON, never BS_DEFPUSHBUTTON: there is no default button. The button
        // underlines its access key itself; the form routes the key.
        made[i] = CreateWindowExW(
            0, WC_BUTTONW, toWide(static_cast<const Button&>(control).caption()).c_str(),
            WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS | BS_PUSHBUTTON, b.left, b.top,
            b.width, b.height, hwnd_, nullptr, instance, nullptr);
        break;
    }
  }
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (made[i] == nullptr) {
      continue;
    }
    children_.push_back({controls[i], made[i], nullptr});
    children_.back().original = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(
        made[i], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32FormPeer::controlProc)));
    if (controls[i]->kind() != ControlKind::kButton) {
      mirror(*controls[i]);  // a button has its caption already
    }
  }
}

SIZE Win32FormPeer::outerSize(const ScaledGeometry& geometry, DWORD style, DWORD exStyle,
                              UINT dpi) {
  RECT rect{0, 0, geometry.clientWidth, geometry.clientHeight};
  // The hidden main menu draws no menu bar.
  AdjustWindowRectExForDpi(&rect, style, FALSE, exStyle, dpi);
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void Win32FormPeer::layOut(UINT dpi, const POINT* topLeft, bool placeControls) {
  const ScaledGeometry geometry = form_.scaledGeometry(static_cast<int>(dpi));
  HFONT previous = font_;
  font_ = createFont(form_.layout().font, geometry.textHeight);
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  for (const Child& child : children_) {
    SendMessageW(child.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    if (placeControls) {
      const Bounds b = geometry.place(*child.control);
      SetWindowPos(child.hwnd, nullptr, b.left, b.top, b.width, b.height,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    }
  }
  const SIZE outer = outerSize(geometry, static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)),
                               static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi);
  RECT now{};
  GetWindowRect(hwnd_, &now);
  if (topLeft != nullptr || now.right - now.left != outer.cx || now.bottom - now.top != outer.cy) {
    SetWindowPos(hwnd_, nullptr, topLeft != nullptr ? topLeft->x : 0,
                 topLeft != nullptr ? topLeft->y : 0, outer.cx, outer.cy,
                 (topLeft != nullptr ? 0 : SWP_NOMOVE) | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The children too: WS_CLIPCHILDREN leaves them out of the window's own repaint. A window
  // not yet shown is painted whole when it is.
  if (IsWindowVisible(hwnd_)) {
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
  }
  if (previous != nullptr) {
    DeleteObject(previous);
  }
}

void Win32FormPeer::mirror(Control& control) {
  const HWND child = controlWindow(&control);
  if (child == nullptr) {
    return;
  }
  switch (control.kind()) {
    case ControlKind::kProgressBar: {
      const ProgressBar::Drawn drawn = static_cast<const ProgressBar&>(control).drawn();
      PBRANGE range{};
      SendMessageW(child, PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
      if (range.iLow != drawn.min || range.iHigh != drawn.max) {
        SendMessageW(child, PBM_SETRANGE32, static_cast<WPARAM>(drawn.min),
                     static_cast<LPARAM>(drawn.max));
      }
      SendMessageW(child, PBM_SETPOS, static_cast<WPARAM>(drawn.position), 0);
      break;
    }
    case ControlKind::kButton:
      // The button underlines its access key itself; the form routes the key.
      SetWindowTextW(child, toWide(static_cast<const Button&>(control).caption()).c_str());
      break;
  }
}

HWND Win32FormPeer::controlWindow(const Control* control) const {
  for (const Child& child : children_) {
    if (child.control == control) {
      return child.hwnd;
    }
  }
  return nullptr;
}

Control* Win32FormPeer::controlOf(HWND hwnd) const {
  for (const Child& child : children_) {
    if (child.hwnd == hwnd) {
      return child.control;
    }
  }
  return nullptr;
}

void Win32FormPeer::captionChanged() {
  if (hwnd_ != nullptr) {
    SetWindowTextW(hwnd_, toWide(form_.caption()).c_str());
    if (main_) {
      // The taskbar's picture of the program shows this window: DWM asks for a new one
      // when it next shows it.
      DwmInvalidateIconicBitmaps(GetWindow(hwnd_, GW_OWNER));
    }
  }
}

void Win32FormPeer::controlChanged(Control& control) {
  mirror(control);
}

void Win32FormPeer::focusChanged(Control* control) {
  // NOTE: a hidden window's control is given the focus when the window is shown, by its
  // activation (WM_ACTIVATE). Given now, the focus would activate the window while it is
  // still hidden, and with it the input method, which is loaded for the purpose: all of it
  // before the window can be shown.
  if (hwnd_ == nullptr || !IsWindowVisible(hwnd_)) {
    return;
  }
  if (HWND child = controlWindow(control)) {
    SetFocus(child);
  }
}

void Win32FormPeer::close() {
  if (hwnd_ != nullptr) {
    SendMessageW(hwnd_, WM_CLOSE, 0, 0);
  }
}

namespace {

// How far the outer rectangle of a window of `hwnd`'s style reaches beyond its client area
// on each side at `dpi`.
RECT frameAt(HWND hwnd, UINT dpi) {
  RECT rect{0, 0, 0, 0};
  AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)), dpi);
  return {-rect.left, -rect.top, rect.right, rect.bottom};
}

bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

void Win32FormPeer::centre() {
  if (hwnd_ == nullptr) {
    return;
  }
  RECT outer{};
  GetWindowRect(hwnd_, &outer);
  RECT client{};
  GetClientRect(hwnd_, &client);
  POINT origin{0, 0};
  MapWindowPoints(hwnd_, nullptr, &origin, 1);
  // The frame the window has, around its client area.
  const RECT has{origin.x - outer.left, origin.y - outer.top, outer.right - origin.x - client.right,
                 outer.bottom - origin.y - client.bottom};
  // The frame the user sees, which stands centred.
  RECT seen = has;
  RECT bounds{};
  if (underWine()) {
    // NOTE: under Wine the X window manager draws the frame, at its own size whatever the
    // prefix's resolution; Wine's frame at 96 dpi is the one that matches it (as the window
    // shows at 96 dpi), while at 192 its caption alone is twice as high.
    seen = frameAt(hwnd_, kLayoutDpi);
  } else if (SUCCEEDED(DwmGetWindowAttribute(hwnd_, DWMWA_EXTENDED_FRAME_BOUNDS, &bounds,
                                             sizeof bounds)) &&
             bounds.left >= outer.left && bounds.top >= outer.top && bounds.right <= outer.right &&
             bounds.bottom <= outer.bottom && bounds.left <= origin.x && bounds.top <= origin.y) {
    // Windows 10 and later count borders that DWM leaves transparent in the window's
    // rectangle; the frame drawn is within them.
    // https://learn.microsoft.com/windows/win32/api/dwmapi/ne-dwmapi-dwmwindowattribute
    seen = {origin.x - bounds.left, origin.y - bounds.top, bounds.right - origin.x - client.right,
            bounds.bottom - origin.y - client.bottom};
  }
  // All monitors together; the virtual desktop's origin may lie left of or above (0, 0).
  const Point at = centredOnDesktop(
      GetSystemMetrics(SM_CXVIRTUALSCREEN), GetSystemMetrics(SM_CYVIRTUALSCREEN),
      client.right + seen.left + seen.right, client.bottom + seen.top + seen.bottom);
  SetWindowPos(hwnd_, nullptr, GetSystemMetrics(SM_XVIRTUALSCREEN) + at.x + seen.left - has.left,
               GetSystemMetrics(SM_YVIRTUALSCREEN) + at.y + seen.top - has.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32FormPeer::show() {
  if (hwnd_ == nullptr) {
    return;
  }
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
}

void Win32FormPeer::restore() {
  if (hwnd_ == nullptr) {
    return;
  }
  ShowWindow(hwnd_, SW_RESTORE);
  SetForegroundWindow(hwnd_);
}

void Win32FormPeer::setKeptOnTop(bool onTop) {
  if (hwnd_ == nullptr) {
    return;
  }
  if (!onTop) {
    // NOTE: Wine (8.0) keeps an owned window on top when its owner lies right below it in
    // the z-order; the zero-size owner may stand anywhere, so it goes to the bottom first.
    SetWindowPos(GetWindow(hwnd_, GW_OWNER), HWND_BOTTOM, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  SetWindowPos(hwnd_, onTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

bool Win32FormPeer::preTranslate(const MSG& msg) {
  if (const auto event = keyEventOf(msg, heldModifiers())) {
    return form_.keyDown(*event);
  }
  return isUnusedAccessChar(msg);
}

}  // namespace kamdol::toolkit::win32
