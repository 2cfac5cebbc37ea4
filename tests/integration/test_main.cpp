// The integration tests' entry: refuses to run unless the harness has put a private bus in
// DBUS_SYSTEM_BUS_ADDRESS, since the code under test sends real PowerOff and Reboot calls
// to whatever bus that names, and without it sd-bus would pick the machine's own. A run
// whose every case was skipped (the harness could not give them what they need) exits 77,
// which ctest counts as skipped rather than passed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if (address == nullptr || *address == '\0' ||
      std::string_view(address).find("system_bus_socket") != std::string_view::npos ||
      std::getenv("KAMDOL_MOCK_LOGIND_LOG") == nullptr) {
    std::fprintf(stderr,
                 "%s: DBUS_SYSTEM_BUS_ADDRESS does not name a private bus with a mock logind; "
                 "run it through tests/integration/mock_logind.sh\n",
                 argv[0]);
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  const int failed = RUN_ALL_TESTS();
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (failed == 0 && run.skipped_test_count() > 0 && run.successful_test_count() == 0) {
    return 77;
  }
  return failed;
}
