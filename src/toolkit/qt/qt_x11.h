// The two X11 reads the Qt backend makes itself, through xcb, where Qt offers no call: an
// atom by its name, and a window's property as 32-bit values.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <vector>

namespace kamdol::toolkit::qt {

// XCB_ATOM_NONE when the server does not answer.
xcb_atom_t atom(xcb_connection_t* connection, const char* name);
// The property as 32-bit values; empty when it is not set.
std::vector<std::uint32_t> values32(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type);

}  // namespace kamdol::toolkit::qt
