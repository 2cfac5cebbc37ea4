// trash_bound_run STALL_MS TOTAL_MS: empties every trash of the user running it, on every
// mounted volume, as the program's shutdown sequence does (TrashChild with the program's
// own work), but with the watchdog and the total bound given in milliseconds, so that a
// test can watch the total bound pass without waiting ten minutes. Runs the null backend's
// loop until the emptying is done; failures go to standard error as the program's do.
// Exits 0 once done, 2 on a wrong command line.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>

#include "kamdol/actions/linux/trash_child.h"
#include "kamdol/toolkit/null/null_backend.h"
#include "kamdol/toolkit/null/null_fd_watch.h"

namespace {

bool milliseconds(const char* text, std::chrono::milliseconds& value) {
  char* end = nullptr;
  const long long count = std::strtoll(text, &end, 10);
  if (end == text || *end != '\0' || count <= 0) {
    return false;
  }
  value = std::chrono::milliseconds(count);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::chrono::milliseconds stall{};
  std::chrono::milliseconds total{};
  if (argc != 3 || !milliseconds(argv[1], stall) || !milliseconds(argv[2], total)) {
    std::cerr << "usage: trash_bound_run STALL_MS TOTAL_MS\n";
    return 2;
  }
  std::ostringstream shown;  // the loop's backend has no window to show
  kamdol::toolkit::null::NullBackend loop({}, shown);
  const auto watch = kamdol::toolkit::null::makeFdWatch(loop);
  kamdol::actions::TrashChild emptier(*watch, kamdol::actions::emptyEveryTrashOfCurrentUser, stall,
                                      kamdol::report::failure, total);
  bool done = false;
  emptier.start([&] { done = true; });
  while (!done) {
    loop.runOnce(std::chrono::milliseconds(100));
  }
  return 0;
}
