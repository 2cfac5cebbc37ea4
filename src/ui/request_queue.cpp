/*
 * Lets requests through at once until an emptying starts, then holds later ones back until it
 * ends.
 */
#include "kamdol/ui/request_queue.h"

namespace kamdol::ui {

std::optional<Request> RequestQueue::ask(Request request) {
  if (!emptying_) {
    emptying_ = request == Request::kEmptyTrash;
    return request;
  }
  if (waiting_.empty() || waiting_.back() != request) {
    waiting_.push_back(request);
  }
  return std::nullopt;
}

std::vector<Request> RequestQueue::emptyingEnded() {
  emptying_ = false;
  std::vector<Request> now;
  // With shutdown, emptying and restart waiting, the first two go out and the restart stays behind
  // the new emptying.
  while (!emptying_ && !waiting_.empty()) {
    now.push_back(waiting_.front());
    waiting_.pop_front();
    emptying_ = now.back() == Request::kEmptyTrash;
  }
  return now;
}

void RequestQueue::clear() {
  emptying_ = false;
  waiting_.clear();
}

}  // namespace kamdol::ui
