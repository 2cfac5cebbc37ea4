// The two X11 reads the Qt backend makes itself, through xcb, where Qt offers no call:
// atoms by their names, and a window's property as 32-bit values.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace kamdol::toolkit::qt {

// The atoms named, in their order. An atom stands for as long as the server runs, so each
// is asked for once on a connection, and all those not known yet in one round trip.
// XCB_ATOM_NONE for one the server does not answer.
std::vector<xcb_atom_t> atoms(xcb_connection_t* connection,
                              std::initializer_list<const char*> names);
xcb_atom_t atom(xcb_connection_t* connection, const char* name);
// The property as 32-bit values; empty when it is not set.
std::vector<std::uint32_t> values32(xcb_connection_t* connection, xcb_window_t window,
                                    xcb_atom_t property, xcb_atom_t type);

}  // namespace kamdol::toolkit::qt
