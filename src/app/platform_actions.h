// The system actions of this build's platform, wired to the backend's event loop where
// they need it.
#pragma once

#include <memory>

#include "kamdol/actions/keep_awake.h"
#include "kamdol/actions/system_actions.h"
#include "kamdol/toolkit/backend.h"

namespace kamdol::app {

std::unique_ptr<actions::SystemActions> makeSystemActions(toolkit::Backend& backend);
// What keeps the system awake while the countdown runs; it must outlive the main window.
std::unique_ptr<actions::KeepAwake> makeKeepAwake(toolkit::Backend& backend);

}  // namespace kamdol::app
