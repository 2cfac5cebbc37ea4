// What the trash code tells its caller: one line per thing it could not do, and counts.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kamdol::actions::trash {

// Receives one complete line per failure, without the line end. The program writes them to
// standard error (stderrSink); tests pass their own sink to capture them.
using ErrorSink = std::function<void(std::string_view line)>;

ErrorSink stderrSink();

struct EmptyResult {
  std::size_t removed = 0;  // entries unlinked: files, links and directories alike
  std::size_t failed = 0;   // lines handed to the sink

  EmptyResult& operator+=(const EmptyResult& other) {
    removed += other.removed;
    failed += other.failed;
    return *this;
  }
};

// Told how an emptying goes, so that a watchdog can tell a slow emptying from a stuck one.
struct Progress {
  // Before anything touches a trash location (the home trash, or a volume's top directory
  // before it is looked into), with its path.
  std::function<void(const std::string& path)> location;
  // After every batch of removed entries (at most 1000 per batch), with the count so far.
  std::function<void(std::size_t removed)> removed;
};

// "kamdol: cannot empty trash: <path>: <reason>". Trashed names may hold any byte but '/'
// and NUL, so control characters and backslashes in the path are written as \ooo: a name
// with a line end can neither split the line nor pass for a second message.
std::string failureLine(std::string_view path, std::string_view reason);

}  // namespace kamdol::actions::trash
