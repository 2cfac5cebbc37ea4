#include "child_processes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace kamdol::testing {
namespace {

struct Status {
  char state;
  pid_t parent;
};

// "<pid> (<command>) <state> <parent> ...": the command may hold spaces and parentheses,
// so the fields are counted from the last ')'.
std::optional<Status> statusOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) {
    return std::nullopt;
  }
  const auto close = line.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(line.substr(close + 1));
  Status status{};
  if (!(fields >> status.state >> status.parent)) {
    return std::nullopt;
  }
  return status;
}

}  // namespace

std::set<pid_t> childProcesses() {
  std::set<pid_t> children;
  const pid_t self = ::getpid();
  std::error_code error;
  for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); })) {
      continue;
    }
    // A process may end between the listing and the read: it is no child then.
    if (const auto status = statusOf(name); status && status->parent == self) {
      children.insert(static_cast<pid_t>(std::stol(name)));
    }
  }
  EXPECT_FALSE(error) << "cannot list /proc: " << error.message();
  return children;
}

pid_t newChild(const std::set<pid_t>& before) {
  const std::set<pid_t> now = childProcesses();
  std::set<pid_t> added;
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(),
                      std::inserter(added, added.end()));
  if (added.size() != 1) {
    ADD_FAILURE() << added.size() << " new children where one was expected";
    return 0;
  }
  return *added.begin();
}

bool ended(pid_t pid) {
  const auto status = statusOf(std::to_string(pid));
  return !status || status->state == 'Z';
}

}  // namespace kamdol::testing
