// The order in which the window's requests reach the system while the trash is emptied.
#pragma once

#include <deque>
#include <optional>
#include <vector>

namespace kamdol::ui {

enum class Request { kEmptyTrash, kShutdown, kRestart };

// Emptying the trash runs beside the event loop. A request asked for while it runs
// (another emptying, a shutdown, a restart) waits behind it, in the order given, so that
// each one is made after the emptying before it has ended. The same request twice in a
// row would only repeat itself: one TrashClear or more while an emptying runs empties once
// more after it.
class RequestQueue {
 public:
  // The request to make now, or nothing when it waits. An emptying made now runs until
  // emptyingEnded().
  std::optional<Request> ask(Request request);
  // The running emptying has ended: what waited behind it, to be made now in this order,
  // up to and including the next emptying, which then runs.
  std::vector<Request> emptyingEnded();
  // Forgets the running emptying and everything waiting: nothing asked for is made.
  void clear();

  bool emptying() const { return emptying_; }

 private:
  bool emptying_ = false;
  std::deque<Request> waiting_;
};

}  // namespace kamdol::ui
