// Starting Qt's accessibility bridge (AT-SPI on Linux) at a moment of the caller's choosing.
#pragma once

namespace kamdol::toolkit::qt {

// Has Qt bring up its accessibility bridge now, rather than when the first window is built.
// The bridge looks for the session bus and its accessibility service once, as it starts, and
// never again: started while the process names no session bus, it stays off for the run.
// The Qt backend made by makePlatformBackend() must exist.
void startAccessibilityBridge();

}  // namespace kamdol::toolkit::qt
