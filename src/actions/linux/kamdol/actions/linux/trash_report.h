// What the trash code tells its caller: one line per thing it could not do, through a
// report::Sink (report.h), and counts.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "kamdol/report/report.h"

namespace kamdol::actions::trash {

struct EmptyResult {
  std::size_t removed = 0;  // entries unlinked: files, links and directories alike
  // What could not be done: each entry that stays, each location not used, each volume
  // left. The lines handed to the sink are fewer: the entries that stay in one trash
  // directory share one line.
  std::size_t failed = 0;

  EmptyResult& operator+=(const EmptyResult& other) {
    removed += other.removed;
    failed += other.failed;
    return *this;
  }
};

// Told how an emptying goes, so that a watchdog can tell a slow emptying from a stuck one.
struct Progress {
  // Before anything touches a trash location (the home trash, or a volume's top directory
  // before it is looked into), with its path. False leaves that location out, as when an
  // earlier attempt of the same emptying got stuck there.
  std::function<bool(const std::string& path)> location;
  // While file-system calls come back, whatever they answer, at most once every
  // kProgressInterval, with the count of entries removed so far. A call that does not come
  // back (a stalled volume) stops it.
  std::function<void(std::size_t removed)> working;
};

inline constexpr std::chrono::milliseconds kProgressInterval{100};

// "cannot empty trash: <path>: <reason>". Trashed names may hold any byte but '/' and NUL,
// so the path goes through report::outsideText (controls, separators, invalid UTF-8 and
// backslashes as \ooo): a name with a line end can neither split the line nor pass for a
// second message, nor steer the terminal that shows it.
std::string failureLine(std::string_view path, std::string_view reason);

}  // namespace kamdol::actions::trash
