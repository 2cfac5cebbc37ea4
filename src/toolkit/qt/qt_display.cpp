// Which display the Qt backend can reach before Qt is brought up, what becomes of Qt's
// messages while it comes up, whether the session can keep a window above the others, and
// the window manager's frame around a window before it is mapped. The probes talk X11
// through xcb directly, because Qt offers neither: it aborts with a message about
// reinstalling its platform plugin when the display or the plugin is missing, and it learns
// a window's frame only once the window is on screen.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kamdol/report/report.h"
#include "qt_internal.h"
#include "qt_x11.h"

namespace kamdol::toolkit::qt {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

bool x11Reachable(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const bool reachable = xcb_connection_has_error(connection) == 0;
  xcb_disconnect(connection);  // also frees a connection that failed
  return reachable;
}

// A Wayland compositor listens on a Unix socket named by WAYLAND_DISPLAY, relative to
// XDG_RUNTIME_DIR unless it is an absolute path.
bool waylandReachable(const std::string& display) {
  std::string path = display;
  if (path.front() != '/') {
    const std::string runtime = environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) {
      return false;
    }
    path = runtime + "/" + display;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) {
    return false;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  const bool reachable =
      connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return reachable;
}

}  // namespace

DisplayChoice chooseDisplay() {
  const std::string platform = environment("QT_QPA_PLATFORM");
  const std::string x11 = environment("DISPLAY");
  const std::string wayland = environment("WAYLAND_DISPLAY");
  const bool wantsX11 = platform.rfind("xcb", 0) == 0;
  const bool wantsWayland = platform.rfind("wayland", 0) == 0;
  if (!platform.empty() && !wantsX11 && !wantsWayland) {
    return {};  // offscreen, vnc...: Qt needs no display server
  }
  const bool tryX11 = !wantsWayland && !x11.empty();
  const bool tryWayland = !wantsX11 && !wayland.empty();
  const bool x11Answers = tryX11 && x11Reachable(x11);
  const bool waylandAnswers = tryWayland && waylandReachable(wayland);
  // Qt tries each platform of a list in turn, so Wayland still runs the window where an X
  // server answers but Qt's X11 platform does not start there.
  if (x11Answers) {
    return {.platform = !platform.empty() ? ""
                        : waylandAnswers  ? "xcb;wayland"
                                          : "xcb",
            .problem = std::nullopt};
  }
  if (waylandAnswers) {
    return {.platform = platform.empty() ? "wayland" : "", .problem = std::nullopt};
  }
  if (tryX11) {
    return {.platform = "", .problem = "cannot open display " + x11};
  }
  if (tryWayland) {
    return {.platform = "", .problem = "cannot open display " + wayland};
  }
  return {.platform = "",
          .problem = std::string(wantsX11       ? "DISPLAY is not set"
                                 : wantsWayland ? "WAYLAND_DISPLAY is not set"
                                                : "DISPLAY and WAYLAND_DISPLAY are not set")};
}

namespace {

struct HeldMessage {
  QtMsgType type;
  std::string category;
  std::string file;
  std::string function;
  int line;
  QString text;
};

// What the message handler works with: a plain function cannot carry state of its own.
struct PlatformStartState {
  QtMessageHandler previous = nullptr;
  std::vector<HeldMessage> held;
};
PlatformStartState* platformStart = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    // NOTE: Qt's only fatal message while the application object is made is the one that no
    // platform plugin started, which it would follow with abort(). The program has nothing
    // to show a window on: it says so as it does without a display, and ends at once, since
    // nothing of Qt is in a state to be torn down.
    std::string platforms = environment("QT_QPA_PLATFORM");
    for (std::string::size_type at = platforms.find(';'); at != std::string::npos;
         at = platforms.find(';', at)) {
      platforms.replace(at, 1, " or ");
    }
    report::failure("no graphical display (Qt cannot start its platform " + platforms + ")");
    std::_Exit(1);
  }
  platformStart->held.push_back({.type = type,
                                 .category = context.category != nullptr ? context.category : "",
                                 .file = context.file != nullptr ? context.file : "",
                                 .function = context.function != nullptr ? context.function : "",
                                 .line = context.line,
                                 .text = text});
}

}  // namespace

PlatformStartWatch::PlatformStartWatch() {
  platformStart = new PlatformStartState;
  platformStart->previous = qInstallMessageHandler(holdMessage);
}

PlatformStartWatch::~PlatformStartWatch() {
  qInstallMessageHandler(platformStart->previous);
  const std::vector<HeldMessage> held = std::move(platformStart->held);
  delete platformStart;
  platformStart = nullptr;
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(message.file.c_str(), message.line, message.function.c_str(),
                                     message.category.c_str());
    qt_message_output(message.type, context, message.text);
  }
}

bool canKeepAboveOthers() {
  // Qt's Wayland platform gives a window no way to ask for it (xdg-shell has none), and
  // leaves the stacking to the compositor.
  return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

void handlePendingInput() {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 != nullptr && x11->connection() != nullptr) {
    // A round trip: its reply comes after every event the server sent before it, so those
    // are all read in once it is back. Only when some of them still wait on the socket: what
    // was read already sits in Qt's queue, which processEvents handles, and on a busy
    // machine, where most ticks are a little late, the round trip would come with most.
    xcb_connection_t* connection = x11->connection();
    pollfd unread{xcb_get_file_descriptor(connection), POLLIN, 0};
    if (poll(&unread, 1, 0) != 0) {
      std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }
  }
  QCoreApplication::processEvents();
}

bool askFrameExtents(QWidget& window) {
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    return false;
  }
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());  // created here, still unmapped
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const auto names = atoms(connection, {"_NET_REQUEST_FRAME_EXTENTS", "_NET_SUPPORTED"});
  const xcb_atom_t request = names[0];
  const auto supported = values32(connection, root, names[1], XCB_ATOM_ATOM);
  if (std::find(supported.begin(), supported.end(), request) == supported.end()) {
    return false;  // no window manager, or one that cannot say before mapping
  }
  // The window manager answers by setting _NET_FRAME_EXTENTS on the unmapped window
  // (EWMH, "_NET_REQUEST_FRAME_EXTENTS").
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id;
  message.type = request;
  xcb_send_event(connection, 0, root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(connection);
  return true;
}

std::optional<QMargins> frameExtents(QWidget& window, bool asked) {
  if (!asked && !askFrameExtents(window)) {
    return std::nullopt;
  }
  auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr || x11->connection() == nullptr) {
    return std::nullopt;
  }
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_atom_t extents = atom(connection, "_NET_FRAME_EXTENTS");
  // The window manager has to be scheduled, read the request and write the property: it
  // is asked again a little later until it has, for a quarter of a second at most.
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 250ms;
  for (;;) {
    const auto values = values32(connection, id, extents, XCB_ATOM_CARDINAL);
    if (values.size() >= 4) {
      return QMargins(static_cast<int>(values[0]), static_cast<int>(values[2]),
                      static_cast<int>(values[1]), static_cast<int>(values[3]));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(200us);
  }
}

std::vector<xcb_atom_t> atoms(xcb_connection_t* connection,
                              std::initializer_list<const char*> names) {
  // The program has one connection; another one (a test's) starts afresh.
  static xcb_connection_t* knownOn = nullptr;
  static std::unordered_map<std::string, xcb_atom_t> known;
  if (knownOn != connection) {
    known.clear();
    knownOn = connection;
  }
  // Every question goes out before the first answer is read.
  std::vector<std::optional<xcb_intern_atom_cookie_t>> asked;
  for (const char* name : names) {
    if (known.find(name) == known.end()) {
      asked.emplace_back(
          xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name));
    } else {
      asked.emplace_back();
    }
  }
  std::vector<xcb_atom_t> result;
  auto question = asked.begin();
  for (const char* name : names) {
    const std::optional<xcb_intern_atom_cookie_t> cookie = *question++;
    if (!cookie) {
      result.push_back(known.at(name));
      continue;
    }
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, *cookie, nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    if (value != XCB_ATOM_NONE) {
      known.emplace(name, value);
    }
    result.push_back(value);
  }
  return result;
}

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
  return atoms(connection, {name}).front();
}

std::vector<std::uint32_t> values32(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr);
  std::vector<std::uint32_t> values;
  if (reply != nullptr && reply->format == 32) {
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    values.assign(data, data + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return values;
}

}  // namespace kamdol::toolkit::qt
