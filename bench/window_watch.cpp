// Starts a program and times, to the microsecond, how long it takes until a window whose
// title begins with a given text is mapped on the X display. The root window is watched for
// new windows before the program is started, and each new window for its map and its title,
// so nothing is polled and no map can be missed.
//
//   window_watch [--cpu FROM_MS FOR_MS] [--settle MS] TITLE_PREFIX PROGRAM [ARGS...]
//
// Prints one line: "SECONDS_TO_MAP PEAK_KIB CPU_PERCENT CPU_MS_TO_MAP TITLES US_PER_TITLE
// STARTED" (CPU_PERCENT, TITLES and US_PER_TITLE are "-" without --cpu): the time from just
// before the program's exec to the map; its peak resident memory (VmHWM) once it has settled (MS
// after the map, default 500) or at the end of the CPU window; the CPU time all its threads
// used from FROM_MS to FROM_MS + FOR_MS after the start, as a percentage of one core; the
// CPU time they used from the exec to the map, in milliseconds, which a busy machine
// disturbs less than the wall time; how many times the shown window's title changed in the
// CPU window (a countdown's ticks, each of which writes it); and the CPU time of the window
// divided by those changes, in microseconds: the cost of one tick with everything the
// program does between ticks; and the Unix time, in seconds, just before the exec, to which
// SECONDS_TO_MAP adds to give the time of the map. The program is then ended with SIGTERM.
// Exits 0 when measured, 2 on a usage error, 3 when no such window appeared within 30 s.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

std::string title(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t netName,
                  xcb_atom_t utf8) {
  for (const auto& [property, type] :
       {std::pair{netName, utf8}, {XCB_ATOM_WM_NAME, XCB_ATOM_ANY}}) {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 256), nullptr);
    std::string text;
    if (reply != nullptr) {
      text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                  static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    }
    std::free(reply);
    if (!text.empty()) {
      return text;
    }
  }
  return {};
}

bool viewable(xcb_connection_t* connection, xcb_window_t window) {
  xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr);
  const bool mapped = reply != nullptr && reply->map_state != XCB_MAP_STATE_UNMAPPED;
  std::free(reply);
  return mapped;
}

long statusKib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) {
      return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    }
  }
  return -1;
}

// Nanoseconds all threads of the process have run, from the scheduler's own account
// (finer than the clock ticks of /proc/PID/stat).
long long cpuNanoseconds(pid_t pid) {
  long long total = 0;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long ran = 0;
    if (schedstat >> ran) {
      total += ran;
    }
  }
  return total;
}

void sleepUntil(Clock::time_point when) {
  std::this_thread::sleep_until(when);
}

}  // namespace

int main(int argc, char** argv) {
  long cpuFromMs = -1;
  long cpuForMs = 0;
  long settleMs = 500;
  int i = 1;
  for (; i < argc && argv[i][0] == '-' && argv[i][1] == '-'; ++i) {
    const std::string option = argv[i];
    if (option == "--cpu" && i + 2 < argc) {
      cpuFromMs = std::strtol(argv[++i], nullptr, 10);
      cpuForMs = std::strtol(argv[++i], nullptr, 10);
    } else if (option == "--settle" && i + 1 < argc) {
      settleMs = std::strtol(argv[++i], nullptr, 10);
    } else {
      i = argc;
    }
  }
  if (argc - i < 2) {
    std::fprintf(stderr,
                 "usage: window_watch [--cpu FROM_MS FOR_MS] [--settle MS] TITLE_PREFIX PROGRAM "
                 "[ARGS...]\n");
    return 2;
  }
  const std::string prefix = argv[i];
  char** command = argv + i + 1;

  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection) != 0) {
    std::fprintf(stderr, "window_watch: cannot open the display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t netName = internAtom(connection, "_NET_WM_NAME");
  const xcb_atom_t utf8 = internAtom(connection, "UTF8_STRING");
  const std::uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &rootMask);
  // Selected before the program starts: the round trip makes sure it has taken hold.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));

  const double started =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const Clock::time_point start = Clock::now();
  const pid_t child = fork();
  if (child == 0) {
    execvp(command[0], command);
    std::perror("window_watch: exec");
    _exit(127);
  }

  // Each new top-level window is watched for its map and its title from its creation on:
  // the program maps it only after it exists, so the watch is in place before the map.
  std::set<xcb_window_t> watched;
  std::set<xcb_window_t> mapped;
  Clock::time_point shown{};
  xcb_window_t shownWindow = XCB_WINDOW_NONE;
  const auto matches = [&](xcb_window_t window) {
    return title(connection, window, netName, utf8).rfind(prefix, 0) == 0;
  };
  const int fd = xcb_get_file_descriptor(connection);
  while (shown == Clock::time_point{}) {
    if (Clock::now() - start > std::chrono::seconds(30)) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      std::fprintf(stderr, "window_watch: no window titled \"%s...\" within 30 s\n",
                   prefix.c_str());
      return 3;
    }
    xcb_generic_event_t* event = xcb_poll_for_event(connection);
    if (event == nullptr) {
      if (xcb_connection_has_error(connection) != 0) {
        return 2;
      }
      pollfd ready{fd, POLLIN, 0};
      poll(&ready, 1, 100);
      continue;
    }
    const Clock::time_point at = Clock::now();
    switch (event->response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
        if (created->parent == root && watched.insert(created->window).second) {
          const std::uint32_t mask =
              XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(connection, created->window, XCB_CW_EVENT_MASK, &mask);
          // Mapped before the watch took hold (only on a very slow watcher): counted now.
          if (viewable(connection, created->window)) {
            mapped.insert(created->window);
            if (matches(created->window)) {
              shown = Clock::now();
              shownWindow = created->window;
            }
          }
        }
        break;
      }
      case XCB_MAP_NOTIFY: {
        const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
        if (watched.count(map->window) != 0) {
          mapped.insert(map->window);
          if (matches(map->window)) {
            shown = at;
            shownWindow = map->window;
          }
        }
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        // A title set after the map still names the window that was shown.
        const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
        if (mapped.count(change->window) != 0 &&
            (change->atom == netName || change->atom == XCB_ATOM_WM_NAME) &&
            matches(change->window)) {
          shown = at;
          shownWindow = change->window;
        }
        break;
      }
      default:
        break;
    }
    std::free(event);
  }
  const double seconds = std::chrono::duration<double>(shown - start).count();
  const long long cpuAtMap = cpuNanoseconds(child);

  std::string cpu = "-";
  std::string titles = "-";
  std::string perTitle = "-";
  if (cpuFromMs >= 0) {
    // Only the shown window's title changes count from here on.
    const std::uint32_t none = 0;
    for (const xcb_window_t window : watched) {
      if (window != shownWindow) {
        xcb_change_window_attributes(connection, window, XCB_CW_EVENT_MASK, &none);
      }
    }
    sleepUntil(start + std::chrono::milliseconds(cpuFromMs));
    // The changes before the window opens are read and dropped; a round trip makes sure
    // every one the server has sent so far is among them.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      std::free(event);
    }
    const long long before = cpuNanoseconds(child);
    const Clock::time_point from = Clock::now();
    const Clock::time_point until = from + std::chrono::milliseconds(cpuForMs);
    long changes = 0;
    // The events are only counted as they come, which costs the program nothing.
    for (Clock::time_point now = from; now < until; now = Clock::now()) {
      pollfd ready{fd, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
      poll(&ready, 1, static_cast<int>(left));
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
          const auto* change = reinterpret_cast<xcb_property_notify_event_t*>(event);
          changes += change->window == shownWindow && change->atom == netName ? 1 : 0;
        }
        std::free(event);
      }
    }
    const long long after = cpuNanoseconds(child);
    const double wall = std::chrono::duration<double>(Clock::now() - from).count();
    std::ostringstream text;
    text.precision(3);
    text << std::fixed << static_cast<double>(after - before) / 1e9 / wall * 100.0;
    cpu = text.str();
    titles = std::to_string(changes);
    if (changes > 0) {
      std::ostringstream each;
      each.precision(2);
      each << std::fixed
           << static_cast<double>(after - before) / 1e3 / static_cast<double>(changes);
      perTitle = each.str();
    }
  } else {
    sleepUntil(shown + std::chrono::milliseconds(settleMs));
  }
  const long peak = statusKib(child, "VmHWM:");
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  xcb_disconnect(connection);
  std::printf("%.6f %ld %s %.2f %s %s %.6f\n", seconds, peak, cpu.c_str(),
              static_cast<double>(cpuAtMap) / 1e6, titles.c_str(), perTitle.c_str(), started);
  return 0;
}
