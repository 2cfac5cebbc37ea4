// The null backend's one-shot wake-ups, kept apart from its clock: the loop asks what is
// due at the time it reads, and in what order. A backend without a display of its own (the
// tests' recording backend, whose clock is moved by hand) keeps its wake-ups the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>

#include "kamdol/toolkit/timer.h"

namespace kamdol::toolkit::null {

class Schedule {
 public:
  using Id = std::uint64_t;

  // A key for one wake-up that is set again and again (a timer's, a watch's timeout).
  Id newId() { return nextId_++; }
  // Sets the wake-up `id` for `due`, replacing any set before under that id. Wake-ups due
  // at the same time run in the order they were set.
  void set(Id id, Clock::time_point due, std::function<void()> work);
  void cancel(Id id) { entries_.erase(id); }
  bool empty() const { return entries_.empty(); }
  // The earliest wake-up, if any.
  std::optional<Clock::time_point> next() const;
  // Runs every wake-up due at `now`, in due order. One set meanwhile for `now` waits for
  // the next call, so nothing starves the rest.
  void runDue(Clock::time_point now);

 private:
  struct Entry {
    Clock::time_point due;
    std::uint64_t order;  // when it was set, for wake-ups due at the same time
    std::function<void()> work;
  };

  Id nextId_ = 1;
  std::uint64_t nextOrder_ = 1;
  std::map<Id, Entry> entries_;
};

}  // namespace kamdol::toolkit::null
