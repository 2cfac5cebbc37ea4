// The integration tests' entry: refuses to run unless the harness has put a private bus in
// DBUS_SYSTEM_BUS_ADDRESS, since the code under test sends real PowerOff and Reboot calls
// to whatever bus that names, and without it sd-bus would pick the machine's own.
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
  return RUN_ALL_TESTS();
}
