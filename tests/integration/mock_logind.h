// What the integration tests share: the mock logind that mock_logind.sh started, its log,
// the bus addresses the harness exported, a connection of their own to a bus, and running
// the null backend's loop until something holds; the fixture of the cases that use it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kamdol/toolkit/null/null_backend.h"
#include "temp_dir.h"

struct sd_bus;

namespace kamdol::testing {

// The harness's variable, or a failed test and an empty string.
std::string harnessVariable(const char* name);

// A blocking connection of the test's own to the bus at `address` (closed with
// sd_bus_flush_close_unref), or a failed test and null.
sd_bus* connectTo(const std::string& address);

// How many lines of the dbusmock log at `log`, from byte `from` on, read exactly `call`
// after the time ("<seconds since the epoch> <call>"), e.g. "PowerOff True".
int countLoggedCalls(const std::filesystem::path& log, std::uintmax_t from, std::string_view call);

// Talks to the mock over dbusmock's control interface, on its own connection to the bus
// the mock was started on (whatever DBUS_SYSTEM_BUS_ADDRESS says later).
class MockLogind {
 public:
  MockLogind();
  MockLogind(const MockLogind&) = delete;
  MockLogind& operator=(const MockLogind&) = delete;
  ~MockLogind();

  // Whether the mock still holds logind's name: a case may have ended it.
  bool onTheBus();
  // Back to the plain logind template, and only calls from now on are counted.
  void reset();
  // Replaces the Manager's method `name` (taking one boolean) with Python `code`, run by
  // dbusmock with the call's arguments in `args`.
  void replaceMethod(const std::string& name, const std::string& code);
  // How many log lines since reset() read exactly `call`, e.g. "PowerOff True".
  int count(const std::string& call) const;

 private:
  std::string logPath_;
  std::uintmax_t logStart_ = 0;
  sd_bus* bus_ = nullptr;
};

// The fixture of the cases that talk to the mock: each starts from the plain template, and a
// case is skipped when an earlier one in the same process ended the mock (ctest gives each
// case a harness of its own; a run of several cases by hand shares one).
class MockLogindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!mock.onTheBus()) {
      GTEST_SKIP() << "an earlier case in this process ended the mock logind";
    }
    mock.reset();
  }

  MockLogind mock;
};

// Points sd_bus_open_system() at `address` for as long as it lives.
class ScopedSystemBus {
 public:
  explicit ScopedSystemBus(const std::string& address);
  ScopedSystemBus(const ScopedSystemBus&) = delete;
  ScopedSystemBus& operator=(const ScopedSystemBus&) = delete;
  ~ScopedSystemBus();

 private:
  std::optional<std::string> saved_;
};

// A listening socket that accepts a client's connection and hangs up on it before the bus
// handshake: a bus that dies under a request. Point the client at address().
class HangingUpBus {
 public:
  explicit HangingUpBus(const std::filesystem::path& path);
  ~HangingUpBus();
  HangingUpBus(const HangingUpBus&) = delete;
  HangingUpBus& operator=(const HangingUpBus&) = delete;

  std::string address() const { return "unix:path=" + path_.string(); }
  // Accepts the connection a client has made and closes it; false when none has been made.
  bool hangUp();

 private:
  std::filesystem::path path_;
  int listener_ = -1;
};

// Runs the loop until `done` holds or `limit` has passed; true when `done` held. Waits in
// short slices, since some conditions (the mock's log) change without waking the loop.
bool runUntil(toolkit::null::NullBackend& loop, const std::function<bool()>& done,
              std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace kamdol::testing
