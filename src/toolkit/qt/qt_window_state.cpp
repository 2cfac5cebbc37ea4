// Where the window manager shows a form's window: on which workspaces, and in which of the
// states a user may pick from its window menu (EWMH's _NET_WM_DESKTOP and _NET_WM_STATE).
// Qt knows only some of them (maximised, fullscreen, minimised), and offers no way to ask
// for every workspace, so this talks X11 through xcb directly.
// https://specifications.freedesktop.org/wm-spec/latest/
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "qt_internal.h"
#include "qt_x11.h"

namespace kamdol::toolkit::qt {

namespace {

// _NET_WM_DESKTOP's value for a window on every workspace.
constexpr std::uint32_t kAllDesktops = 0xFFFFFFFF;
// _NET_WM_STATE's actions.
constexpr std::uint32_t kRemove = 0;
constexpr std::uint32_t kAdd = 1;
// The source of a request: a normal application (EWMH, "Source indication in requests").
constexpr std::uint32_t kFromApplication = 1;

xcb_connection_t* x11Connection() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 != nullptr ? x11->connection() : nullptr;
}

bool contains(const std::vector<std::uint32_t>& values, std::uint32_t value) {
  for (const std::uint32_t v : values) {
    if (v == value) {
      return true;
    }
  }
  return false;
}

xcb_window_t rootOf(xcb_connection_t* connection) {
  return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// A request to the window manager about `window`, sent to the root window as EWMH says.
void request(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type, std::uint32_t a,
             std::uint32_t b = 0, std::uint32_t c = 0, std::uint32_t d = 0) {
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = window;
  message.type = type;
  message.data.data32[0] = a;
  message.data.data32[1] = b;
  message.data.data32[2] = c;
  message.data.data32[3] = d;
  xcb_send_event(connection, 0, rootOf(connection),
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
}

struct Atoms {
  explicit Atoms(xcb_connection_t* c) {
    const auto all = atoms(c, {"_NET_SUPPORTED", "_NET_WM_DESKTOP", "_NET_WM_STATE",
                               "_NET_WM_STATE_STICKY", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_BELOW",
                               "_NET_WM_STATE_SHADED", "_NET_WM_STATE_FULLSCREEN",
                               "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
    auto next = all.begin();
    for (xcb_atom_t* field : {&supported, &desktop, &state, &sticky, &above, &below, &shaded,
                              &fullscreen, &maximizedVert, &maximizedHorz}) {
      *field = *next++;
    }
  }
  xcb_atom_t supported = XCB_ATOM_NONE, desktop = XCB_ATOM_NONE, state = XCB_ATOM_NONE,
             sticky = XCB_ATOM_NONE, above = XCB_ATOM_NONE, below = XCB_ATOM_NONE,
             shaded = XCB_ATOM_NONE, fullscreen = XCB_ATOM_NONE, maximizedVert = XCB_ATOM_NONE,
             maximizedHorz = XCB_ATOM_NONE;
};

// One bit for each way a window can be out of its place.
enum Displacement : unsigned {
  kShaded = 1U << 0U,
  kBelow = 1U << 1U,
  kFullscreen = 1U << 2U,
  kMaximized = 1U << 3U,
  kNotAbove = 1U << 4U,
  kNotOnEveryWorkspace = 1U << 5U,
};

bool keptOnTop(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle != nullptr && handle->flags().testFlag(Qt::WindowStaysOnTopHint);
}

unsigned displacementOf(xcb_connection_t* connection, const Atoms& atoms, xcb_window_t window,
                        bool onTop) {
  const auto states = values32(connection, window, atoms.state, XCB_ATOM_ATOM);
  const auto supported = values32(connection, rootOf(connection), atoms.supported, XCB_ATOM_ATOM);
  unsigned displaced = 0;
  if (contains(states, atoms.shaded)) {
    displaced |= kShaded;
  }
  if (contains(states, atoms.below)) {
    displaced |= kBelow;
  }
  if (contains(states, atoms.fullscreen)) {
    displaced |= kFullscreen;
  }
  if (contains(states, atoms.maximizedVert) || contains(states, atoms.maximizedHorz)) {
    displaced |= kMaximized;
  }
  // Only what the window manager can do at all: one without workspaces or layers has no
  // such state to put the window back in.
  if (onTop && contains(supported, atoms.above) && !contains(states, atoms.above)) {
    displaced |= kNotAbove;
  }
  const auto desktop = values32(connection, window, atoms.desktop, XCB_ATOM_CARDINAL);
  if ((contains(supported, atoms.sticky) && !contains(states, atoms.sticky)) ||
      (!desktop.empty() && desktop.front() != kAllDesktops)) {
    displaced |= kNotOnEveryWorkspace;
  }
  return displaced;
}

}  // namespace

void askForEveryWorkspace(QWidget& window) {
  xcb_connection_t* connection = x11Connection();
  if (connection == nullptr) {
    return;
  }
  const Atoms atoms(connection);
  const auto id = static_cast<xcb_window_t>(window.winId());
  if (!window.isVisible()) {
    // Read by the window manager when it maps the window; Qt keeps the states it does not
    // manage itself when it writes its own there before mapping.
    const std::uint32_t all = kAllDesktops;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atoms.desktop, XCB_ATOM_CARDINAL, 32,
                        1, &all);
    auto states = values32(connection, id, atoms.state, XCB_ATOM_ATOM);
    if (!contains(states, atoms.sticky)) {
      states.push_back(atoms.sticky);
      xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atoms.state, XCB_ATOM_ATOM, 32,
                          static_cast<std::uint32_t>(states.size()), states.data());
    }
  } else {
    request(connection, id, atoms.desktop, kAllDesktops, kFromApplication);
    request(connection, id, atoms.state, kAdd, atoms.sticky, 0, kFromApplication);
  }
  xcb_flush(connection);
}

void undoDisplacement(QWidget& window) {
  xcb_connection_t* connection = x11Connection();
  if (connection == nullptr || !window.isVisible()) {
    return;
  }
  const Atoms atoms(connection);
  const auto id = static_cast<xcb_window_t>(window.winId());
  request(connection, id, atoms.state, kRemove, atoms.shaded, atoms.below, kFromApplication);
  request(connection, id, atoms.state, kRemove, atoms.fullscreen, 0, kFromApplication);
  request(connection, id, atoms.state, kRemove, atoms.maximizedVert, atoms.maximizedHorz,
          kFromApplication);
  if (keptOnTop(window)) {
    request(connection, id, atoms.state, kAdd, atoms.above, 0, kFromApplication);
  }
  xcb_flush(connection);
  askForEveryWorkspace(window);
}

class WindowPlaceWatch::Filter : public QAbstractNativeEventFilter {
 public:
  Filter(QWidget& window, std::function<void()> displaced)
      : window_(window), displaced_(std::move(displaced)) {}

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    // Every X event passes here, a countdown's own title changes among them: the cheapest
    // questions first.
    if (eventType != "xcb_generic_event_t") {
      return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7FU) != XCB_PROPERTY_NOTIFY) {
      return false;
    }
    if (connection_ == nullptr) {
      connection_ = x11Connection();  // the application's, for as long as it runs
      if (connection_ == nullptr) {
        return false;
      }
    }
    xcb_connection_t* connection = connection_;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (!atoms_) {
      atoms_ = std::make_unique<Atoms>(connection);
    }
    if ((notify->atom != atoms_->state && notify->atom != atoms_->desktop) ||
        notify->window != static_cast<xcb_window_t>(window_.winId())) {
      return false;
    }
    const unsigned displaced =
        displacementOf(connection, *atoms_, notify->window, keptOnTop(window_));
    // NOTE: told once for each new way of being out of place, so that a window manager that
    // will not have it otherwise (one that refuses every workspace, say) and writes the
    // property again is not asked again and again.
    if (displaced != 0 && displaced != reported_) {
      // From the event loop, not from inside Qt's handling of the event.
      QTimer::singleShot(0, &context_, displaced_);
    }
    reported_ = displaced;
    return false;
  }

 private:
  QWidget& window_;
  std::function<void()> displaced_;
  std::unique_ptr<Atoms> atoms_;
  xcb_connection_t* connection_ = nullptr;
  unsigned reported_ = 0;
  QObject context_;
};

WindowPlaceWatch::WindowPlaceWatch(QWidget& window, std::function<void()> displaced)
    : filter_(std::make_unique<Filter>(window, std::move(displaced))) {
  qApp->installNativeEventFilter(filter_.get());
}

WindowPlaceWatch::~WindowPlaceWatch() {
  qApp->removeNativeEventFilter(filter_.get());
}

}  // namespace kamdol::toolkit::qt
