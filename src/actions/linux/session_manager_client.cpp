// Implements SessionManagerClient on sd-bus, in the manner of keep_awake_client.cpp: the reply
// callbacks only keep the answer; the answers are acted on once sd_bus_process() has
// returned, since acting may send further calls or close the connection.
#include "kamdol/actions/linux/session_manager_client.h"

#include <systemd/sd-bus.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus_support.h"
#include "kamdol/actions/linux/session_desktops.h"

namespace kamdol::actions {
namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusObject = "/org/freedesktop/DBus";

// The desktops that answer at once still show nothing before they answer, but a busy
// session may be slow; no person is waited for here.
constexpr std::uint64_t kReplyTimeoutUsec = 5ULL * 60 * 1000 * 1000;
// NOTE: sd-bus's "no timeout": GNOME answers only once the session has ended, after its own
// dialog and every program that asks the user something.
constexpr std::uint64_t kNoTimeout = UINT64_MAX;

struct Action {
  const char* what;  // how the request is named in a failure line
  bool restart;
};
constexpr Action kShutdown{"shutdown", false};
constexpr Action kRestart{"restart", true};

enum class Stage { kNames, kIntrospect, kCall, kListening };
enum Answer : std::size_t { kOwned, kActivatable, kIntrospection, kMethod, kAnswers };

std::vector<std::string> readNames(sd_bus_message* reply) {
  std::vector<std::string> names;
  char** list = nullptr;
  if (sd_bus_message_get_error(reply) == nullptr && sd_bus_message_read_strv(reply, &list) >= 0 &&
      list != nullptr) {
    for (char** name = list; *name != nullptr; ++name) {
      names.emplace_back(*name);
      std::free(*name);
    }
    std::free(list);
  }
  return names;
}

}  // namespace

struct SessionManagerClient::State {
  struct Request;
  // One call of a request, with its answer once it has come.
  struct Call {
    Request* request = nullptr;
    bool sent = false;
    bus::MessagePtr reply;
    bool waiting() const { return sent && reply == nullptr; }
  };
  struct Request {
    const Action* action = nullptr;
    Stage stage = Stage::kNames;
    std::array<Call, kAnswers> calls;
    SessionBusNames names;
    const SessionDesktop* desktop = nullptr;
    sd_bus_slot* match = nullptr;  // the cancellation signal's, while listened for
    bool cancelled = false;
    bool done = false;
    bool waiting() const {
      for (const Call& call : calls) {
        if (call.waiting()) {
          return true;
        }
      }
      return false;
    }
  };

  State(loop::FdWatch& w, LogindClient& l, report::Sink f)
      : watch(w), logind(l), failures(std::move(f)) {}

  void request(const Action& action);
  bool send(Request& request, Answer answer, const char* service, const char* object,
            const char* interface, const char* method, std::uint64_t timeout,
            const char* signature = nullptr, int argument = 0);
  void advance(Request& request);
  void choose(Request& request);
  void callDesktop(Request& request);
  void answered(Request& request);
  void useLogind(Request& request);
  void finish(Request& request);
  void arm();
  void process();
  void lost(int error);
  void close();
  void report(const Request& request, const std::string& text);
  static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int onCancelled(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int onMatchInstalled(sd_bus_message*, void*, sd_bus_error*) { return 0; }

  loop::FdWatch& watch;
  LogindClient& logind;
  report::Sink failures;
  bus::BusPtr bus;
  std::list<Request> requests;  // a list: the callbacks point into it
};

void SessionManagerClient::State::report(const Request& request, const std::string& text) {
  failures(std::string(request.action->what) + text);
}

void SessionManagerClient::State::request(const Action& action) {
  Request& entry = requests.emplace_back();
  entry.action = &action;
  for (Call& call : entry.calls) {
    call.request = &entry;
  }
  if (bus == nullptr) {
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0) {
      // No session bus: no session manager either.
      useLogind(entry);
      requests.pop_back();
      return;
    }
    bus.reset(opened);
  }
  const bool sent =
      send(entry, kOwned, kBusService, kBusObject, kBusService, "ListNames", kReplyTimeoutUsec) &&
      send(entry, kActivatable, kBusService, kBusObject, kBusService, "ListActivatableNames",
           kReplyTimeoutUsec);
  if (!sent) {
    // Kept until whatever was sent is answered: the answer is read into it.
    useLogind(entry);
    entry.done = true;
  }
  arm();
}

bool SessionManagerClient::State::send(Request& request, Answer answer, const char* service,
                                       const char* object, const char* interface,
                                       const char* method, std::uint64_t timeout,
                                       const char* signature, int argument) {
  sd_bus_message* created = nullptr;
  int rc = sd_bus_message_new_method_call(bus.get(), &created, service, object, interface, method);
  const bus::MessagePtr message(created);
  if (rc >= 0 && signature != nullptr) {
    rc = sd_bus_message_append(message.get(), signature, argument);
  }
  Call& call = request.calls[answer];
  if (rc >= 0) {
    // A null slot leaves the call to the bus: closing the bus forgets it.
    rc = sd_bus_call_async(bus.get(), nullptr, message.get(), &State::onReply, &call, timeout);
  }
  call.sent = rc >= 0;
  call.reply.reset();
  return call.sent;
}

int SessionManagerClient::State::onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  static_cast<Call*>(userdata)->reply.reset(sd_bus_message_ref(reply));
  return 0;
}

int SessionManagerClient::State::onCancelled(sd_bus_message*, void* userdata, sd_bus_error*) {
  static_cast<Request*>(userdata)->cancelled = true;
  return 0;
}

void SessionManagerClient::State::advance(Request& request) {
  switch (request.stage) {
    case Stage::kNames:
      if (!request.calls[kOwned].waiting() && !request.calls[kActivatable].waiting()) {
        choose(request);
      }
      return;
    case Stage::kIntrospect:
      if (!request.calls[kIntrospection].waiting()) {
        choose(request);
      }
      return;
    case Stage::kCall:
      if (!request.calls[kMethod].waiting()) {
        answered(request);
      }
      return;
    case Stage::kListening:
      if (request.cancelled) {
        report(request, std::string(" refused: ") + request.desktop->name +
                            " cancelled the end of the session");
        finish(request);
      }
      return;
  }
}

void SessionManagerClient::State::choose(Request& request) {
  SessionBusNames& names = request.names;
  std::optional<std::string> introspection;
  if (request.stage == Stage::kNames) {
    names.owned = readNames(request.calls[kOwned].reply.get());
    names.activatable = readNames(request.calls[kActivatable].reply.get());
  } else {
    introspection.emplace();
    sd_bus_message* reply = request.calls[kIntrospection].reply.get();
    const char* xml = nullptr;
    if (reply != nullptr && sd_bus_message_get_error(reply) == nullptr &&
        sd_bus_message_read(reply, "s", &xml) >= 0 && xml != nullptr) {
      *introspection = xml;
    }
  }
  const DesktopChoice choice = chooseSessionDesktop(names, introspection);
  if (choice.introspect != nullptr) {
    request.stage = Stage::kIntrospect;
    if (send(request, kIntrospection, choice.introspect->service, choice.introspect->object,
             "org.freedesktop.DBus.Introspectable", "Introspect", kReplyTimeoutUsec)) {
      return;
    }
    // Unread, the shared name counts as GNOME's, the first in the table.
    introspection.emplace();
    request.desktop = chooseSessionDesktop(names, introspection).desktop;
  } else {
    request.desktop = choice.desktop;
  }
  if (request.desktop == nullptr) {
    useLogind(request);
    finish(request);
    return;
  }
  callDesktop(request);
}

void SessionManagerClient::State::callDesktop(Request& request) {
  const SessionDesktop& desktop = *request.desktop;
  request.stage = Stage::kCall;
  // Listening before the call goes out: the bus handles our messages in order, so no
  // cancellation can come between the answer and the match.
  if (desktop.cancelledMatch != nullptr) {
    if (sd_bus_add_match_async(bus.get(), &request.match, desktop.cancelledMatch,
                               &State::onCancelled, &State::onMatchInstalled, &request) < 0) {
      request.match = nullptr;
    }
  }
  const char* method = request.action->restart ? desktop.restart : desktop.shutdown;
  const bool sent =
      desktop.allowSave
          ? send(request, kMethod, desktop.service, desktop.object, desktop.interface, method,
                 desktop.repliesAtEnd ? kNoTimeout : kReplyTimeoutUsec, "b", 1)
          : send(request, kMethod, desktop.service, desktop.object, desktop.interface, method,
                 desktop.repliesAtEnd ? kNoTimeout : kReplyTimeoutUsec);
  if (!sent) {
    report(request,
           std::string(": cannot send the request to ") + desktop.name + "; asking logind instead");
    useLogind(request);
    finish(request);
  }
}

void SessionManagerClient::State::answered(Request& request) {
  const SessionDesktop& desktop = *request.desktop;
  sd_bus_message* reply = request.calls[kMethod].reply.get();
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error == nullptr) {
    // Taken. A cancellation may still be announced; without a way to tell, this is the end.
    if (request.match != nullptr && !desktop.repliesAtEnd) {
      request.stage = Stage::kListening;
      advance(request);  // it may have come with the answer
    } else {
      finish(request);
    }
    return;
  }
  const std::string why = bus::errorText(error);
  if (classifySessionError(desktop, error->name != nullptr ? error->name : "") ==
      SessionError::kRefused) {
    report(request, std::string(" refused: ") + desktop.name + ": " + why);
  } else {
    report(request, std::string(": ") + desktop.name + " did not take it (" + why +
                        "); asking logind instead");
    useLogind(request);
  }
  finish(request);
}

void SessionManagerClient::State::useLogind(Request& request) {
  if (request.action->restart) {
    logind.reboot();
  } else {
    logind.powerOff();
  }
}

void SessionManagerClient::State::finish(Request& request) {
  if (request.match != nullptr) {
    request.match = sd_bus_slot_unref(request.match);
  }
  request.done = true;
}

void SessionManagerClient::State::arm() {
  if (bus == nullptr) {
    return;
  }
  if (const int rc = bus::armWatch(bus.get(), watch, [this] { process(); }); rc < 0) {
    lost(rc);
  }
}

void SessionManagerClient::State::process() {
  if (const int rc = bus::processAll(bus.get()); rc < 0) {
    lost(rc);
    return;
  }
  for (Request& request : requests) {
    if (!request.done) {
      advance(request);
    }
  }
  // Done requests go only now: sd_bus_process() may still hold the slot that pointed at one
  // while its callback ran. One that still waits for an answer stays until it comes.
  requests.remove_if([](const Request& request) { return request.done && !request.waiting(); });
  if (requests.empty()) {
    close();
  } else {
    arm();
  }
}

void SessionManagerClient::State::lost(int error) {
  // A lost connection normally answers each call with NoReply before sd_bus_process() fails;
  // a request still waiting goes to logind, as any other call the session manager never took.
  const std::string why = bus::errnoText(error);
  std::vector<const Action*> unanswered;
  for (Request& request : requests) {
    if (request.done) {
      continue;
    }
    if (request.stage == Stage::kListening) {
      continue;  // taken: the session ends or not, whatever becomes of this connection
    }
    if (request.stage == Stage::kCall) {
      report(request, ": lost the session bus (" + why + "); asking logind instead");
    }
    unanswered.push_back(request.action);
  }
  close();
  for (const Action* action : unanswered) {
    if (action->restart) {
      logind.reboot();
    } else {
      logind.powerOff();
    }
  }
}

void SessionManagerClient::State::close() {
  if (bus == nullptr) {
    requests.clear();
    return;
  }
  // The watch goes first: the descriptor it names closes with the bus.
  watch.unwatch();
  for (Request& request : requests) {
    if (request.match != nullptr) {
      request.match = sd_bus_slot_unref(request.match);
    }
  }
  // Not flushed (see CloseBus): the calls still queued are given up.
  bus.reset();
  requests.clear();
}

SessionManagerClient::SessionManagerClient(loop::FdWatch& watch, LogindClient& logind,
                                           report::Sink failures)
    : state_(std::make_unique<State>(watch, logind, std::move(failures))) {}

SessionManagerClient::~SessionManagerClient() {
  state_->close();
}

void SessionManagerClient::shutdown() {
  state_->request(kShutdown);
}

void SessionManagerClient::restart() {
  state_->request(kRestart);
}

}  // namespace kamdol::actions
