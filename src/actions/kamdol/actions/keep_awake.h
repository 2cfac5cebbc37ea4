// Keeps the system from going to sleep on idle while a countdown runs: a machine that
// falls asleep mid-count gets no ticks, and would shut down minutes after the user wakes
// it, which is not what was asked. The user can still suspend by hand.
#pragma once

namespace kamdol::actions {

// Both calls return at once and may be made any number of times in any order: the system
// is asked to stay awake from the first hold() after a release() (or the start) until the
// next release(). A system that cannot be asked simply sleeps as it would have; the
// countdown runs either way, and callers act on no outcome.
class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  virtual void hold() = 0;
  virtual void release() = 0;
};

}  // namespace kamdol::actions
