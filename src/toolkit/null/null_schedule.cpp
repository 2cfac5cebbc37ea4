#include "kamdol/toolkit/null/null_schedule.h"

#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

namespace kamdol::toolkit::null {

void Schedule::set(Id id, Clock::time_point due, std::function<void()> work) {
  entries_[id] = Entry{due, nextOrder_++, std::move(work)};
}

std::optional<Clock::time_point> Schedule::next() const {
  std::optional<Clock::time_point> next;
  for (const auto& [id, entry] : entries_) {
    if (!next || entry.due < *next) {
      next = entry.due;
    }
  }
  return next;
}

void Schedule::runDue(Clock::time_point now) {
  std::vector<std::tuple<Clock::time_point, std::uint64_t, Id>> due;  // due, order, id
  for (const auto& [id, entry] : entries_) {
    if (entry.due <= now) {
      due.emplace_back(entry.due, entry.order, id);
    }
  }
  std::sort(due.begin(), due.end());
  for (const auto& [when, order, id] : due) {
    const auto found = entries_.find(id);
    // One set again or cancelled by an earlier one of this round is not this one.
    if (found == entries_.end() || found->second.order != order) {
      continue;
    }
    auto work = std::move(found->second.work);
    entries_.erase(found);
    work();
  }
}

}  // namespace kamdol::toolkit::null
