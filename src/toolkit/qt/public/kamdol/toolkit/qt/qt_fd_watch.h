// What the Qt backend offers beside backend.h: a descriptor watched by Qt's event loop, for
// the Linux actions, which must never block it (the system bus, the trash emptier's pipe).
#pragma once

#include <memory>

#include "kamdol/loop/fd_watch.h"

namespace kamdol::toolkit::qt {

// A watch on the loop of the Qt backend made by makePlatformBackend(), which must exist
// for as long as the watch does.
std::unique_ptr<loop::FdWatch> makeFdWatch();

}  // namespace kamdol::toolkit::qt
