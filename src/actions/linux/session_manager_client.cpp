// Implements SessionManagerClient on sd-bus, in the manner of keep_awake_client.cpp: the reply
// callbacks only keep the answer; the answers are acted on once sd_bus_process() has
// returned, since acting may send further calls or close the connection.
#include "kamdol/actions/linux/session_manager_client.h"

#include <systemd/sd-bus.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bus_support.h"
#include "kamdol/actions/linux/session_desktops.h"

namespace kamdol::actions {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusObject = "/org/freedesktop/DBus";

// Past the first calls' own reply timeout, which comes first wherever the connection is up.
constexpr std::chrono::milliseconds kHandshakeMargin{1000};

// NOTE: sd-bus's "no timeout": GNOME answers only once the session has ended, after its own
// dialog and every program that asks the user something.
constexpr std::uint64_t kNoTimeout = UINT64_MAX;

struct Action {
  const char* what;  // how the request is named in a failure line
  bool restart;
};
constexpr Action kShutdown{"shutdown", false};
constexpr Action kRestart{"restart", true};

// kLogind: handed to logind, whose answer is still awaited. kDone: the outcome has come.
enum class Stage { kNames, kOwner, kIntrospect, kCall, kListening, kLogind, kDone };
enum Answer : std::size_t {
  kOwned,
  kActivatable,
  kOwner,
  kIntrospection,
  kMethod,
  kLiveness,
  kAnswers
};

struct UnrefSlot {
  void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
};
// An owned slot: dropping it forgets the call's answer or the match, whenever it comes.
using SlotPtr = std::unique_ptr<sd_bus_slot, UnrefSlot>;

std::uint64_t usec(std::chrono::milliseconds duration) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(duration).count());
}

std::string durationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) {
    return std::to_string(duration.count() / 1000) + " s";
  }
  return std::to_string(duration.count()) + " ms";
}

// sd-bus's answer to a call whose timeout passed, and the bus's to one whose peer left.
bool noReply(sd_bus_message* reply) {
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  return error != nullptr && sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY);
}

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

std::string readString(sd_bus_message* reply) {
  const char* text = nullptr;
  if (sd_bus_message_get_error(reply) == nullptr && sd_bus_message_read(reply, "s", &text) >= 0 &&
      text != nullptr) {
    return text;
  }
  return {};
}

// The last row of the table on the same name and object as `desktop`: a peer that never
// answered its introspection is no more GNOME than MATE.
const SessionDesktop* lastRowOnTheObject(const SessionDesktop& desktop) {
  const SessionDesktop* last = &desktop;
  for (const SessionDesktop& row : sessionDesktops()) {
    if (std::string_view(row.service) == desktop.service &&
        std::string_view(row.object) == desktop.object) {
      last = &row;
    }
  }
  return last;
}

}  // namespace

struct SessionManagerClient::State {
  // One call of a request, with its answer once it has come.
  struct Call {
    SlotPtr slot;
    bus::MessagePtr reply;
    bool waiting() const { return slot != nullptr && reply == nullptr; }
    bool answered() const { return reply != nullptr; }
    void drop() {
      slot.reset();
      reply.reset();
    }
  };
  struct Request {
    const Action* action = nullptr;
    Stage stage = Stage::kNames;
    std::array<Call, kAnswers> calls;
    SessionBusNames names;
    std::optional<std::string> introspection;  // of the shared GNOME object, once read
    // The desktop whose owner, object or method is being asked, and the last one that did
    // not take the request: the next choice starts after it.
    const SessionDesktop* desktop = nullptr;
    const SessionDesktop* after = nullptr;
    std::string ownerOf;   // the name whose owner was asked
    std::string owner;     // its unique name; empty where it had none (activated on demand)
    std::string notTaken;  // what each desktop that did not take the request answered
    SlotPtr match;         // the cancellation signal's, while listened for
    bool cancelled = false;
    // When the first calls on a connection are given up on: sd-bus's own reply timeouts
    // run only once the connection is up, and a bus that stopped answering would hold them
    // for as long as sd-bus waits for its handshake (90 s).
    std::optional<Clock::time_point> deadline;
    std::optional<Clock::time_point> nextLiveness;  // when the session manager is asked next

    void dropBus() {
      for (Call& call : calls) {
        call.drop();
      }
      match.reset();
      deadline.reset();
      nextLiveness.reset();
    }
    bool onTheBus() const { return stage != Stage::kLogind && stage != Stage::kDone; }
  };

  State(loop::FdWatch& w, LogindClient& l, report::Sink f, SessionManagerBounds b, bool s)
      : watch(w), logind(l), failures(std::move(f)), bounds(b), sessionBus(s) {}

  void request(const Action& action);
  bool send(Request& request, Answer answer, const char* destination, const char* object,
            const char* interface, const char* method, std::uint64_t timeout,
            const std::function<int(sd_bus_message*)>& append = {});
  const char* destination(const Request& request) const;
  enum class Wait { kWaiting, kAnswered, kSilent };
  Wait wait(const Request& request, const Call& call) const;
  std::string silence(const Call& call) const;
  void startStage(Request& request, Stage stage);
  void advance(Request& request);
  void choose(Request& request);
  void callDesktop(Request& request, const SessionDesktop& desktop);
  void answered(Request& request);
  void checkLiveness(Request& request);
  void notTaken(Request& request, const std::string& why, const SessionDesktop* after);
  void toLogind(Request& request);
  void useLogind(Request& request);
  void finish(Request& request);
  void settle();
  void arm();
  void process();
  void lost(int error);
  void closeBus();
  void report(const Request& request, const std::string& text);
  static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
  static int onCancelled(sd_bus_message* message, void* userdata, sd_bus_error* error);
  static int onMatchInstalled(sd_bus_message*, void*, sd_bus_error*) { return 0; }

  loop::FdWatch& watch;
  LogindClient& logind;
  report::Sink failures;
  SessionManagerBounds bounds;
  bool sessionBus;
  bus::BusPtr bus;
  // The one request, until the next one replaces it once its outcome has come. Shared, so
  // that logind's answer, which may come after this client is gone, finds it through a
  // weak_ptr or not at all.
  std::shared_ptr<Request> current;
};

void SessionManagerClient::State::report(const Request& request, const std::string& text) {
  failures(std::string(request.action->what) + text);
}

void SessionManagerClient::State::request(const Action& action) {
  if (current != nullptr && current->stage != Stage::kDone) {
    // One request, one outcome, one line: a second Shutdown to GNOME while its dialog is up
    // would even be taken as the user's confirmation.
    return;
  }
  current = std::make_shared<Request>();
  Request& entry = *current;
  entry.action = &action;
  if (!sessionBus) {
    useLogind(entry);
    return;
  }
  if (bus == nullptr) {
    sd_bus* opened = nullptr;
    if (sd_bus_open_user(&opened) < 0) {
      // No session bus: no session manager either.
      useLogind(entry);
      return;
    }
    bus.reset(opened);
  }
  startStage(entry, Stage::kNames);
  const std::uint64_t timeout = usec(bounds.reply);
  if (!send(entry, kOwned, kBusService, kBusObject, kBusService, "ListNames", timeout) ||
      !send(entry, kActivatable, kBusService, kBusObject, kBusService, "ListActivatableNames",
            timeout)) {
    useLogind(entry);
  }
  settle();
}

bool SessionManagerClient::State::send(Request& request, Answer answer, const char* destination,
                                       const char* object, const char* interface,
                                       const char* method, std::uint64_t timeout,
                                       const std::function<int(sd_bus_message*)>& append) {
  Call& call = request.calls[answer];
  call.drop();
  sd_bus_message* created = nullptr;
  int rc =
      sd_bus_message_new_method_call(bus.get(), &created, destination, object, interface, method);
  const bus::MessagePtr message(created);
  if (rc >= 0 && append) {
    rc = append(message.get());
  }
  if (rc >= 0) {
    sd_bus_slot* slot = nullptr;
    rc = sd_bus_call_async(bus.get(), &slot, message.get(), &State::onReply, &call, timeout);
    if (rc >= 0) {
      call.slot.reset(slot);
    }
  }
  return rc >= 0;
}

int SessionManagerClient::State::onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  static_cast<Call*>(userdata)->reply.reset(sd_bus_message_ref(reply));
  return 0;
}

int SessionManagerClient::State::onCancelled(sd_bus_message* message, void* userdata,
                                             sd_bus_error*) {
  auto& request = *static_cast<Request*>(userdata);
  // The match names the sender already; the bus checks it when the match is installed, and
  // this checks it again for whatever reached the connection by another rule.
  const char* sender = sd_bus_message_get_sender(message);
  const std::string expected = request.desktop->cancelledByBus ? kBusService : request.owner;
  if (sender != nullptr && !expected.empty() && expected == sender) {
    request.cancelled = true;
  }
  return 0;
}

const char* SessionManagerClient::State::destination(const Request& request) const {
  return request.owner.empty() ? request.desktop->service : request.owner.c_str();
}

SessionManagerClient::State::Wait SessionManagerClient::State::wait(const Request& request,
                                                                    const Call& call) const {
  if (call.answered()) {
    return noReply(call.reply.get()) ? Wait::kSilent : Wait::kAnswered;
  }
  if (!call.waiting()) {
    return Wait::kAnswered;  // never sent: nothing to wait for
  }
  if (request.deadline && Clock::now() >= *request.deadline) {
    return Wait::kSilent;
  }
  return Wait::kWaiting;
}

std::string SessionManagerClient::State::silence(const Call& call) const {
  if (call.answered()) {
    return bus::errorText(sd_bus_message_get_error(call.reply.get()));
  }
  return "not connected within " + durationText(bounds.reply + kHandshakeMargin);
}

void SessionManagerClient::State::startStage(Request& request, Stage stage) {
  request.stage = stage;
  request.deadline.reset();
  if (stage == Stage::kNames) {
    request.deadline = Clock::now() + bounds.reply + kHandshakeMargin;
  }
}

void SessionManagerClient::State::advance(Request& request) {
  switch (request.stage) {
    case Stage::kNames: {
      Call& owned = request.calls[kOwned];
      Call& activatable = request.calls[kActivatable];
      const Wait first = wait(request, owned);
      const Wait second = wait(request, activatable);
      if (first == Wait::kSilent || second == Wait::kSilent) {
        request.notTaken += (request.notTaken.empty() ? "" : "; ") +
                            std::string("the session bus did not answer (") +
                            silence(first == Wait::kSilent ? owned : activatable) + ")";
        toLogind(request);
        return;
      }
      if (first == Wait::kWaiting || second == Wait::kWaiting) {
        return;
      }
      request.names.owned = readNames(owned.reply.get());
      request.names.activatable = readNames(activatable.reply.get());
      owned.drop();
      activatable.drop();
      choose(request);
      return;
    }
    case Stage::kOwner: {
      Call& owner = request.calls[kOwner];
      const Wait state = wait(request, owner);
      if (state == Wait::kWaiting) {
        return;
      }
      if (state == Wait::kSilent) {
        request.notTaken += (request.notTaken.empty() ? "" : "; ") +
                            std::string("the session bus did not answer (") + silence(owner) + ")";
        toLogind(request);
        return;
      }
      // No owner: a name the bus starts on demand; the call goes to the name itself.
      request.owner = readString(owner.reply.get());
      owner.drop();
      choose(request);
      return;
    }
    case Stage::kIntrospect: {
      Call& introspection = request.calls[kIntrospection];
      const Wait state = wait(request, introspection);
      if (state == Wait::kWaiting) {
        return;
      }
      if (state == Wait::kSilent) {
        notTaken(request,
                 std::string(request.desktop->name) + " did not take it (" +
                     silence(introspection) + ")",
                 lastRowOnTheObject(*request.desktop));
        return;
      }
      // Unread for any other reason (no Introspectable), the shared name counts as GNOME's,
      // the first in the table.
      request.introspection = readString(introspection.reply.get());
      introspection.drop();
      choose(request);
      return;
    }
    case Stage::kCall:
      if (request.calls[kMethod].answered()) {
        answered(request);
      } else {
        checkLiveness(request);
      }
      return;
    case Stage::kListening:
      if (request.cancelled) {
        report(request, std::string(" refused: ") + request.desktop->name +
                            " cancelled the end of the session");
        finish(request);
      }
      return;
    case Stage::kLogind:
    case Stage::kDone:
      return;
  }
}

void SessionManagerClient::State::choose(Request& request) {
  const DesktopChoice choice =
      chooseSessionDesktop(request.names, request.introspection, request.after);
  const SessionDesktop* target = choice.desktop != nullptr ? choice.desktop : choice.introspect;
  if (target == nullptr) {
    toLogind(request);
    return;
  }
  request.desktop = target;
  if (request.ownerOf != target->service) {
    request.ownerOf = target->service;
    request.owner.clear();
    startStage(request, Stage::kOwner);
    if (send(request, kOwner, kBusService, kBusObject, kBusService, "GetNameOwner",
             usec(bounds.reply), [target](sd_bus_message* message) {
               return sd_bus_message_append(message, "s", target->service);
             })) {
      return;
    }
    // Unsent, the calls go to the name itself.
  }
  if (choice.introspect != nullptr) {
    startStage(request, Stage::kIntrospect);
    if (send(request, kIntrospection, destination(request), target->object,
             "org.freedesktop.DBus.Introspectable", "Introspect", usec(bounds.reply))) {
      return;
    }
    request.introspection.emplace();
    choose(request);
    return;
  }
  callDesktop(request, *choice.desktop);
}

void SessionManagerClient::State::callDesktop(Request& request, const SessionDesktop& desktop) {
  startStage(request, Stage::kCall);
  // Listening before the call goes out: the bus handles our messages in order, so no
  // cancellation can come between the answer and the match. Only the peer that takes the
  // call (or the bus) speaks for it; without an owner there is none to listen to.
  const std::string sender = desktop.cancelledByBus ? kBusService : request.owner;
  if (desktop.cancelledMatch != nullptr && !sender.empty()) {
    const std::string rule = "sender='" + sender + "'," + desktop.cancelledMatch;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_match_async(bus.get(), &slot, rule.c_str(), &State::onCancelled,
                               &State::onMatchInstalled, &request) >= 0) {
      request.match.reset(slot);
    }
  }
  const char* method = request.action->restart ? desktop.restart : desktop.shutdown;
  std::function<int(sd_bus_message*)> allowSave;
  if (desktop.allowSave) {
    allowSave = [](sd_bus_message* message) { return sd_bus_message_append(message, "b", 1); };
  }
  if (!send(request, kMethod, destination(request), desktop.object, desktop.interface, method,
            desktop.repliesAtEnd ? kNoTimeout : usec(bounds.reply), allowSave)) {
    notTaken(request, std::string("cannot send the request to ") + desktop.name, &desktop);
    return;
  }
  if (desktop.liveness != nullptr) {
    // Asked at once: queued behind the call, it is answered only once the session manager's
    // loop has taken the call and is free again.
    request.nextLiveness = Clock::now();
    checkLiveness(request);
  }
}

void SessionManagerClient::State::checkLiveness(Request& request) {
  const SessionDesktop& desktop = *request.desktop;
  if (desktop.liveness == nullptr) {
    return;
  }
  Call& asked = request.calls[kLiveness];
  if (asked.answered()) {
    // Any answer, an error too, comes from a loop that works; only silence counts.
    if (noReply(asked.reply.get())) {
      notTaken(request,
               std::string(desktop.name) + " stopped answering (no reply to " + desktop.liveness +
                   " within " + durationText(bounds.livenessReply) + ")",
               &desktop);
      return;
    }
    asked.drop();
    request.nextLiveness = Clock::now() + bounds.livenessEvery;
  }
  if (!asked.waiting() && request.nextLiveness && Clock::now() >= *request.nextLiveness) {
    request.nextLiveness.reset();
    if (!send(request, kLiveness, destination(request), desktop.object, desktop.interface,
              desktop.liveness, usec(bounds.livenessReply))) {
      request.nextLiveness = Clock::now() + bounds.livenessEvery;
    }
  }
}

void SessionManagerClient::State::answered(Request& request) {
  const SessionDesktop& desktop = *request.desktop;
  request.calls[kLiveness].drop();
  request.nextLiveness.reset();
  sd_bus_message* reply = request.calls[kMethod].reply.get();
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error == nullptr) {
    // Taken. A cancellation may still be announced; without a way to tell, this is the end.
    request.deadline.reset();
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
    finish(request);
    return;
  }
  notTaken(request, std::string(desktop.name) + " did not take it (" + why + ")", &desktop);
}

void SessionManagerClient::State::notTaken(Request& request, const std::string& why,
                                           const SessionDesktop* after) {
  request.notTaken += (request.notTaken.empty() ? "" : "; ") + why;
  // Whatever it still answers is no longer awaited.
  request.dropBus();
  request.cancelled = false;
  request.after = after;
  request.desktop = nullptr;
  choose(request);
}

void SessionManagerClient::State::toLogind(Request& request) {
  // The request before its line: a line that cannot be written must not cost the request.
  const std::string line =
      request.notTaken.empty()
          ? std::string()
          : std::string(request.action->what) + ": " + request.notTaken + "; asking logind instead";
  useLogind(request);
  if (!line.empty()) {
    failures(line);
  }
}

void SessionManagerClient::State::useLogind(Request& request) {
  request.dropBus();
  request.stage = Stage::kLogind;
  // Runs at once where logind cannot be asked; the request may be gone by then.
  auto answered = [weak = std::weak_ptr<Request>(current)] {
    if (const std::shared_ptr<Request> ended = weak.lock()) {
      ended->stage = Stage::kDone;
    }
  };
  if (request.action->restart) {
    logind.reboot(answered);
  } else {
    logind.powerOff(answered);
  }
}

void SessionManagerClient::State::finish(Request& request) {
  request.dropBus();
  request.stage = Stage::kDone;
}

void SessionManagerClient::State::settle() {
  if (current != nullptr && current->onTheBus()) {
    arm();
  } else {
    closeBus();
  }
}

void SessionManagerClient::State::arm() {
  if (bus == nullptr) {
    return;
  }
  std::optional<Clock::time_point> wakeAt;
  if (current != nullptr) {
    wakeAt = current->deadline;
    if (current->stage == Stage::kCall && !current->calls[kLiveness].waiting() &&
        current->nextLiveness && (!wakeAt || *current->nextLiveness < *wakeAt)) {
      wakeAt = current->nextLiveness;
    }
  }
  if (const int rc = bus::armWatch(
          bus.get(), watch, [this] { process(); }, wakeAt);
      rc < 0) {
    lost(rc);
  }
}

void SessionManagerClient::State::process() {
  if (const int rc = bus::processAll(bus.get()); rc < 0) {
    lost(rc);
    return;
  }
  if (current != nullptr) {
    advance(*current);
  }
  settle();
}

void SessionManagerClient::State::lost(int error) {
  // A lost connection normally answers each call with NoReply before sd_bus_process() fails;
  // a request still waiting goes to logind, as any other call the session manager never took.
  const std::string why = bus::errnoText(error);
  closeBus();
  if (current == nullptr || !current->onTheBus()) {
    return;
  }
  Request& request = *current;
  if (request.stage == Stage::kListening) {
    finish(request);  // taken: the session ends or not, whatever becomes of this connection
    return;
  }
  if (request.stage == Stage::kCall || !request.notTaken.empty()) {
    request.notTaken +=
        (request.notTaken.empty() ? "" : "; ") + std::string("lost the session bus (") + why + ")";
  }
  toLogind(request);
}

void SessionManagerClient::State::closeBus() {
  if (bus == nullptr) {
    return;
  }
  // The watch goes first: the descriptor it names closes with the bus.
  watch.unwatch();
  // The slots and messages hold the connection; they go before it.
  if (current != nullptr) {
    current->dropBus();
  }
  // Not flushed (see CloseBus): the calls still queued are given up.
  bus.reset();
}

SessionManagerClient::SessionManagerClient(loop::FdWatch& watch, LogindClient& logind,
                                           report::Sink failures, SessionManagerBounds bounds,
                                           bool sessionBus)
    : state_(std::make_unique<State>(watch, logind, std::move(failures), bounds, sessionBus)) {}

SessionManagerClient::~SessionManagerClient() {
  state_->closeBus();
}

void SessionManagerClient::shutdown() {
  state_->request(kShutdown);
}

void SessionManagerClient::restart() {
  state_->request(kRestart);
}

}  // namespace kamdol::actions
