// What this build runs on: the backend of its windows, and the system actions wired to
// that backend's event loop where they need it. Each platform's file (linux/, windows/,
// dry_run/) makes all three together, so it knows the backend it made by its own type.
#pragma once

#include <memory>
#include <string>

#include "kamdol/actions/keep_awake.h"
#include "kamdol/actions/system_actions.h"
#include "kamdol/toolkit/backend.h"

namespace kamdol::app {

struct Platform {
  std::unique_ptr<toolkit::Backend> backend;
  std::unique_ptr<actions::SystemActions> actions;
  // What keeps the system awake while the countdown runs; it must outlive the main window.
  std::unique_ptr<actions::KeepAwake> keepAwake;
};

// Nothing at all when no window can be shown here (no display to talk to): `problem` then
// says why, and nothing has been asked of the system.
Platform makePlatform(int argc, char** argv, std::string* problem);

}  // namespace kamdol::app
