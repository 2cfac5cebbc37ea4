// What the null backend offers beside backend.h on Linux: a descriptor watched by poll()
// from its loop, for the Linux actions and their integration tests.
#pragma once

#include <memory>

#include "kamdol/loop/fd_watch.h"
#include "kamdol/toolkit/null/null_backend.h"

namespace kamdol::toolkit::null {

// A watch on the loop of `backend`, which must outlive it.
std::unique_ptr<loop::FdWatch> makeFdWatch(NullBackend& backend);

}  // namespace kamdol::toolkit::null
