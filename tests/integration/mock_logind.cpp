#include "mock_logind.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace kamdol::testing {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kObject = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kMockControl = "org.freedesktop.DBus.Mock";

// Calls one of dbusmock's control methods and waits for it: test code may block.
template <class... Args>
void control(sd_bus* bus, const char* method, const char* signature, Args... args) {
  ASSERT_NE(bus, nullptr);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int rc = sd_bus_call_method(bus, kService, kObject, kMockControl, method, &error, nullptr,
                                    signature, args...);
  EXPECT_GE(rc, 0) << method << ": " << (error.message ? error.message : "?");
  sd_bus_error_free(&error);
}

}  // namespace

std::string harnessVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') {
    ADD_FAILURE() << name << " is not set: run this test through mock_logind.sh";
    return {};
  }
  return value;
}

sd_bus* connectTo(const std::string& address) {
  sd_bus* bus = nullptr;
  int rc = sd_bus_new(&bus);
  if (rc >= 0) {
    rc = sd_bus_set_address(bus, address.c_str());
  }
  if (rc >= 0) {
    rc = sd_bus_set_bus_client(bus, 1);
  }
  if (rc >= 0) {
    rc = sd_bus_start(bus);
  }
  if (rc < 0) {
    ADD_FAILURE() << "cannot reach the bus at " << address << ": "
                  << std::generic_category().message(-rc);
    return sd_bus_unref(bus);
  }
  return bus;
}

MockLogind::MockLogind() : logPath_(harnessVariable("KAMDOL_MOCK_LOGIND_LOG")) {
  const std::string address = harnessVariable("DBUS_SYSTEM_BUS_ADDRESS");
  if (address.empty()) {
    return;
  }
  bus_ = connectTo(address);
}

MockLogind::~MockLogind() {
  sd_bus_flush_close_unref(bus_);
}

bool MockLogind::onTheBus() {
  if (bus_ == nullptr) {
    return false;
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int owned = 0;
  int rc =
      sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", kService);
  if (rc >= 0) {
    rc = sd_bus_message_read(reply, "b", &owned);
  }
  EXPECT_GE(rc, 0) << "NameHasOwner: " << (error.message ? error.message : "?");
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return rc >= 0 && owned != 0;
}

void MockLogind::reset() {
  control(bus_, "Reset", "");
  std::error_code error;
  const auto size = std::filesystem::file_size(logPath_, error);
  logStart_ = error ? 0 : size;
}

void MockLogind::replaceMethod(const std::string& name, const std::string& code) {
  control(bus_, "AddMethod", "sssss", kManager, name.c_str(), "b", "", code.c_str());
}

int countLoggedCalls(const std::filesystem::path& log, std::uintmax_t from, std::string_view call) {
  std::ifstream in(log, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(from));
  int found = 0;
  std::string line;
  while (std::getline(in, line)) {
    const auto blank = line.find(' ');
    if (blank != std::string::npos && std::string_view(line).substr(blank + 1) == call) {
      ++found;
    }
  }
  return found;
}

int MockLogind::count(const std::string& call) const {
  return countLoggedCalls(logPath_, logStart_, call);
}

ScopedSystemBus::ScopedSystemBus(const std::string& address) {
  if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    saved_ = old;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
}

ScopedSystemBus::~ScopedSystemBus() {
  if (saved_) {
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", saved_->c_str(), 1);
  } else {
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }
}

bool runUntil(toolkit::null::NullBackend& loop, const std::function<bool()>& done,
              std::chrono::milliseconds limit) {
  using toolkit::Clock;
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= deadline) {
      return false;
    }
    loop.runOnce(std::chrono::milliseconds(10));
  }
  return true;
}

HangingUpBus::HangingUpBus(const std::filesystem::path& path) : path_(path) {
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool listening =
      listener_ >= 0 &&
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(listener_, 4) == 0;
  EXPECT_TRUE(listening) << std::strerror(errno);
}

HangingUpBus::~HangingUpBus() {
  if (listener_ >= 0) {
    ::close(listener_);
  }
}

bool HangingUpBus::hangUp() {
  const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (connection < 0) {
    return false;
  }
  ::close(connection);
  return true;
}

}  // namespace kamdol::testing
