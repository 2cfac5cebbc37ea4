// Implements KeepAwakeClient on sd-bus, in the manner of logind_client.cpp: asynchronous
// calls whose reply callbacks only note the answer; the answers are acted on once
// sd_bus_process() has returned, since acting may close the connection it is working on.
//
// https://flatpak.github.io/xdg-desktop-portal/docs/doc-org.freedesktop.portal.Inhibit.html
// https://systemd.io/INHIBITOR_LOCKS/
#include "kamdol/actions/linux/keep_awake_client.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include "bus_support.h"
#include "unique_fd.h"

namespace kamdol::actions {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalObject = "/org/freedesktop/portal/desktop";
constexpr const char* kInhibitInterface = "org.freedesktop.portal.Inhibit";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
// The portal's flags: 4 suspend, 8 idle (1 logout and 2 user switch are not ours to stop).
constexpr std::uint32_t kPortalSuspendAndIdle = 4 | 8;

constexpr const char* kLogindService = "org.freedesktop.login1";
constexpr const char* kLogindObject = "/org/freedesktop/login1";
constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";

constexpr const char* kWho = "Kamdol";
constexpr const char* kWhy = "Counting down to shut down";

enum class CallKind { kPortalInhibit, kPortalClose, kLogindInhibit };
// What the client holds now.
enum class Held { kNothing, kPortal, kLogind };

}  // namespace

struct KeepAwakeClient::State {
  struct Call {
    CallKind kind;
    bus::MessagePtr reply;  // set once answered
  };

  State(loop::FdWatch& w, report::Sink f, bool portal)
      : watch(w), failures(std::move(f)), portalFailed(!portal) {}
  ~State() {
    dropLock();
    closeBus();
  }

  void hold();
  void release();

  bool asking() const {
    for (const Call& call : calls) {
      if (call.kind != CallKind::kPortalClose) {
        return true;
      }
    }
    return false;
  }
  bool openBus(bool session);
  bool send(CallKind kind, const char* service, const char* object, const char* interface,
            const char* method, const char* signature, ...);
  void ask();
  void askLogind();
  void letGo();
  void dropLock();
  void answered(const Call& call);
  void settle();
  void arm();
  void process();
  void lost(int error);
  void closeBus();
  void report(const std::string& why);
  static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);

  loop::FdWatch& watch;
  report::Sink failures;
  bool wanted = false;
  bool portalFailed = false;
  Held held = Held::kNothing;
  bus::BusPtr bus;
  bool busIsSession = false;
  UniqueFd lockFd;        // logind's inhibitor lock
  std::string handle;     // the portal's request object
  std::list<Call> calls;  // a list: the reply callbacks point into it
};

void KeepAwakeClient::State::report(const std::string& why) {
  failures("cannot keep the system awake: " + why);
}

bool KeepAwakeClient::State::openBus(bool session) {
  if (bus != nullptr && busIsSession == session) {
    return true;
  }
  closeBus();
  sd_bus* opened = nullptr;
  const int rc = session ? sd_bus_open_user(&opened) : sd_bus_open_system(&opened);
  if (rc < 0) {
    if (!session) {
      report("cannot reach the system bus: " + bus::errnoText(rc));
    }
    return false;
  }
  bus.reset(opened);
  busIsSession = session;
  return true;
}

bool KeepAwakeClient::State::send(CallKind kind, const char* service, const char* object,
                                  const char* interface, const char* method, const char* signature,
                                  ...) {
  Call& call = calls.emplace_back(Call{kind, nullptr});
  sd_bus_message* created = nullptr;
  int rc = sd_bus_message_new_method_call(bus.get(), &created, service, object, interface, method);
  const bus::MessagePtr message(created);
  if (rc >= 0) {
    va_list args;
    va_start(args, signature);
    rc = sd_bus_message_appendv(message.get(), signature, args);
    va_end(args);
  }
  if (rc >= 0) {
    // A null slot leaves the call to the bus: closing the bus forgets it.
    rc = sd_bus_call_async(bus.get(), nullptr, message.get(), &State::onReply, &call, 0);
  }
  if (rc < 0) {
    calls.pop_back();
    if (kind == CallKind::kLogindInhibit) {
      report("cannot send the request to logind: " + bus::errnoText(rc));
    }
    return false;
  }
  return true;
}

int KeepAwakeClient::State::onReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  static_cast<Call*>(userdata)->reply.reset(sd_bus_message_ref(reply));
  return 0;
}

void KeepAwakeClient::State::ask() {
  if (!portalFailed) {
    // No window to name: the portal's parent window identifier may be empty.
    if (openBus(true) &&
        send(CallKind::kPortalInhibit, kPortalService, kPortalObject, kInhibitInterface, "Inhibit",
             "sua{sv}", "", kPortalSuspendAndIdle, 1, "reason", "s", kWhy)) {
      return;
    }
    portalFailed = true;
    closeBus();
  }
  askLogind();
}

void KeepAwakeClient::State::askLogind() {
  if (openBus(false)) {
    send(CallKind::kLogindInhibit, kLogindService, kLogindObject, kLogindManager, "Inhibit", "ssss",
         "idle", kWho, kWhy, "block");
  }
}

void KeepAwakeClient::State::dropLock() {
  lockFd.reset();  // logind lets go when the last copy of the descriptor closes
}

void KeepAwakeClient::State::letGo() {
  if (held == Held::kLogind) {
    dropLock();
  } else if (held == Held::kPortal) {
    const std::string object = handle;
    if (!send(CallKind::kPortalClose, kPortalService, object.c_str(), kRequestInterface, "Close",
              "")) {
      closeBus();  // the portal also lets go of the requests of a client that leaves
    }
    handle.clear();
  }
  held = Held::kNothing;
}

void KeepAwakeClient::State::answered(const Call& call) {
  const sd_bus_error* error = sd_bus_message_get_error(call.reply.get());
  switch (call.kind) {
    case CallKind::kPortalInhibit: {
      const char* object = nullptr;
      if (error == nullptr && sd_bus_message_read(call.reply.get(), "o", &object) >= 0) {
        held = Held::kPortal;
        handle = object;
        if (!wanted) {
          letGo();
        }
        return;
      }
      // No portal on this session bus, or none that implements Inhibit: logind it is.
      portalFailed = true;
      closeBus();
      if (wanted) {
        askLogind();
      }
      return;
    }
    case CallKind::kLogindInhibit: {
      if (error != nullptr) {
        // NoReply is no refusal: sd-bus answers it itself for every call still pending
        // when the connection ends, and the bus for a call that logind never answered.
        if (!sd_bus_error_has_name(error, SD_BUS_ERROR_NO_REPLY)) {
          report("logind refused: " + bus::errorText(error));
        } else if (sd_bus_is_open(bus.get()) <= 0) {
          report("no answer: the bus went away");
        } else {
          report("no answer: " + bus::errorText(error));
        }
        closeBus();
        return;
      }
      int fd = -1;
      int rc = sd_bus_message_read(call.reply.get(), "h", &fd);
      if (rc >= 0) {
        // The message owns the descriptor it carries.
        rc = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        if (rc < 0) {
          rc = -errno;
        }
      }
      if (rc < 0) {
        report("cannot read logind's answer: " + bus::errnoText(rc));
        closeBus();
        return;
      }
      lockFd.reset(rc);
      held = Held::kLogind;
      // The lock lives in the descriptor, not the connection, which can go now.
      closeBus();
      if (!wanted) {
        letGo();
      }
      return;
    }
    case CallKind::kPortalClose:
      return;  // whatever the answer: the request is gone for us either way
  }
}

void KeepAwakeClient::State::settle() {
  if (bus == nullptr) {
    return;
  }
  // The session connection stays while the portal holds for us: the portal lets go of a
  // client whose connection ends.
  if (calls.empty() && held != Held::kPortal) {
    closeBus();
    return;
  }
  arm();
}

void KeepAwakeClient::State::arm() {
  if (const int rc = bus::armWatch(bus.get(), watch, [this] { process(); }); rc < 0) {
    lost(rc);
  }
}

void KeepAwakeClient::State::process() {
  if (const int rc = bus::processAll(bus.get()); rc < 0) {
    lost(rc);
    return;
  }
  // One answer at a time, from the front: acting on one may close the bus and drop the rest.
  for (;;) {
    auto it = calls.begin();
    while (it != calls.end() && it->reply == nullptr) {
      ++it;
    }
    if (it == calls.end()) {
      break;
    }
    // The reply is let go of after it is acted on, with `call`.
    const Call call = std::move(*it);
    calls.erase(it);
    answered(call);
  }
  settle();
}

void KeepAwakeClient::State::lost(int error) {
  const bool askingLogind = !busIsSession && asking();
  if (busIsSession) {
    // The portal lets go with the connection; a portal that cannot be reached now is
    // not asked again.
    if (held == Held::kPortal) {
      held = Held::kNothing;
      handle.clear();
    }
    const bool retry = asking() && wanted;
    portalFailed = true;
    closeBus();
    if (retry) {
      askLogind();
      settle();
    }
    return;
  }
  closeBus();
  if (askingLogind) {
    report("lost the system bus: " + bus::errnoText(error));
  }
}

void KeepAwakeClient::State::closeBus() {
  if (bus == nullptr) {
    return;
  }
  // The watch goes first: the descriptor it names closes with the bus.
  watch.unwatch();
  calls.clear();
  // Not flushed (see CloseBus); the calls still queued are given up.
  bus.reset();
}

void KeepAwakeClient::State::hold() {
  wanted = true;
  if (held == Held::kNothing && !asking()) {
    ask();
  }
  settle();
}

void KeepAwakeClient::State::release() {
  wanted = false;  // an answer still to come is let go as soon as it comes
  letGo();
  settle();
}

KeepAwakeClient::KeepAwakeClient(loop::FdWatch& watch, report::Sink failures, bool portal)
    : state_(std::make_unique<State>(watch, std::move(failures), portal)) {}

KeepAwakeClient::~KeepAwakeClient() = default;

void KeepAwakeClient::hold() {
  state_->hold();
}

void KeepAwakeClient::release() {
  state_->release();
}

}  // namespace kamdol::actions
