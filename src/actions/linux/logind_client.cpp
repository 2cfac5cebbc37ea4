// Implements LogindClient on sd-bus. Each request is one asynchronous method call with a
// reply callback; the connection's descriptor, events and next timeout are handed to the
// FdWatch after every round of processing, and the callbacks run from sd_bus_process()
// inside the watch's `ready`. https://www.freedesktop.org/software/systemd/man/sd_bus_process.html
#include "kamdol/actions/linux/logind_client.h"

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include "bus_support.h"

namespace kamdol::actions {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kObject = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

// NOTE: with interactive authorization logind answers only once polkit's agent has had
// the user type a password, which takes as long as the user takes. sd-bus's default of 25 s
// would give up first and report a failure for a request that logind then carries out.
constexpr std::uint64_t kReplyTimeoutUsec = 5ULL * 60 * 1000 * 1000;

struct Request {
  const char* method;
  const char* what;  // how the request is named in a failure line
};
constexpr Request kPowerOff{"PowerOff", "shutdown"};
constexpr Request kReboot{"Reboot", "restart"};

}  // namespace

struct LogindClient::State {
  struct Pending {
    State* state;
    const char* what;
    std::function<void()> done;
    bool answered = false;
  };

  State(loop::FdWatch& w, report::Sink f) : watch(w), failures(std::move(f)) {}

  void request(const Request& request, std::function<void()> done);
  void arm();
  void process();
  void drop(int error);
  void close();
  void report(const char* what, const std::string& failure);
  static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);

  loop::FdWatch& watch;
  report::Sink failures;
  bus::BusPtr bus;
  // A list, so the reply callbacks' pointers into it stay valid as requests come and go.
  std::list<Pending> pending;
};

void LogindClient::State::report(const char* what, const std::string& failure) {
  failures(std::string(what) + failure);
}

void LogindClient::State::request(const Request& request, std::function<void()> done) {
  if (bus == nullptr) {
    sd_bus* opened = nullptr;
    const int rc = sd_bus_open_system(&opened);
    if (rc < 0) {
      report(request.what, ": cannot reach the system bus: " + bus::errnoText(rc));
      if (done) {
        done();
      }
      return;
    }
    bus.reset(opened);
    sd_bus_set_method_call_timeout(bus.get(), kReplyTimeoutUsec);
    // The message flag says the same as the `true` argument, for services that read it.
    sd_bus_set_allow_interactive_authorization(bus.get(), 1);
  }

  Pending& entry = pending.emplace_back(Pending{this, request.what, std::move(done)});
  // A null slot makes the call's slot belong to the bus, so closing the bus is all it takes
  // to forget an unanswered call.
  const int rc = sd_bus_call_method_async(bus.get(), nullptr, kService, kObject, kManager,
                                          request.method, &State::onReply, &entry, "b", 1);
  if (rc < 0) {
    std::function<void()> unsent = std::move(entry.done);
    pending.pop_back();
    report(request.what, ": cannot send the request: " + bus::errnoText(rc));
    if (unsent) {
      unsent();
    }
    if (pending.empty()) {
      close();
      return;
    }
  }
  arm();
}

int LogindClient::State::onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& entry = *static_cast<Pending*>(userdata);
  entry.answered = true;
  const sd_bus_error* error = sd_bus_message_get_error(reply);
  if (error == nullptr) {
    if (entry.done) {
      entry.done();
    }
    return 0;
  }
  std::string why;
  if (error->message != nullptr && error->message[0] != '\0') {
    why = bus::oneLine(error->message);
  } else if (error->name != nullptr) {
    why = bus::oneLine(error->name);
  } else {
    why = bus::errnoText(-sd_bus_message_get_errno(reply));
  }
  // sd-bus and the bus daemon answer NoReply themselves when logind never does (timeout,
  // logind gone, connection lost); that is no refusal, and the request may still happen.
  if (sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
    entry.state->report(entry.what, ": no reply: " + why);
  } else {
    entry.state->report(entry.what, " refused: " + why);
  }
  if (entry.done) {
    entry.done();
  }
  return 0;
}

void LogindClient::State::arm() {
  if (const int rc = bus::armWatch(bus.get(), watch, [this] { process(); }); rc < 0) {
    drop(rc);
  }
}

void LogindClient::State::process() {
  if (const int rc = bus::processAll(bus.get()); rc < 0) {
    drop(rc);
    return;
  }
  // Answered entries go only now: sd_bus_process() may still hold the slot that pointed
  // at one while its callback ran.
  pending.remove_if([](const Pending& entry) { return entry.answered; });
  if (pending.empty()) {
    close();
  } else {
    arm();
  }
}

void LogindClient::State::drop(int error) {
  // A lost connection normally answers each call with NoReply before sd_bus_process()
  // fails; anything still unanswered is reported here, so no request goes unmentioned.
  const std::string why = bus::errnoText(error);
  std::list<Pending> lost;
  lost.swap(pending);
  close();
  for (const Pending& entry : lost) {
    if (!entry.answered) {
      report(entry.what, ": lost the system bus: " + why);
      if (entry.done) {
        entry.done();
      }
    }
  }
}

void LogindClient::State::close() {
  // The watch goes first: the descriptor it names closes with the bus.
  watch.unwatch();
  // Not flushed (see CloseBus): every request was either answered or is being given up
  // with the client.
  bus.reset();
}

LogindClient::LogindClient(loop::FdWatch& watch, report::Sink failures)
    : state_(std::make_unique<State>(watch, std::move(failures))) {}

LogindClient::~LogindClient() {
  state_->close();
}

void LogindClient::powerOff(std::function<void()> answered) {
  state_->request(kPowerOff, std::move(answered));
}

void LogindClient::reboot(std::function<void()> answered) {
  state_->request(kReboot, std::move(answered));
}

}  // namespace kamdol::actions
