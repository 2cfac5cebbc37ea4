// What the sd-bus clients of actions/ share: owning a connection and a message, running a
// connection from the event loop's watch, and turning what comes over the bus into one
// safe line of text.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kamdol/loop/fd_watch.h"

namespace kamdol::actions::bus {

// Closes the connection without flushing it: a flush could block the event loop, and
// whatever is still queued when a client lets go of its connection is given up with it.
struct CloseBus {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, CloseBus>;

struct UnrefMessage {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, UnrefMessage>;

// Arms `watch` for what `bus` waits on next: its descriptor, the events it wants and the
// timeout of its earliest pending call, or `wakeAt` when that comes first (a client's own
// timer). `ready` runs when the connection is to be processed. Returns 0, or the negative
// errno of the sd-bus call that failed.
int armWatch(sd_bus* bus, loop::FdWatch& watch, std::function<void()> ready,
             std::optional<std::chrono::steady_clock::time_point> wakeAt = std::nullopt);

// Processes `bus` until it has nothing more to do. Returns 0, or a negative errno.
int processAll(sd_bus* bus);

std::string errnoText(int negativeErrno);

// The text comes from another process on the bus; a line break or control character in
// it would split the one line a failure gets, or reach the terminal as a control sequence.
// Escaped as every outside text in a report line is (report::outsideText).
std::string oneLine(std::string_view text);

// An error's message, else its name, on one line.
std::string errorText(const sd_bus_error* error);

}  // namespace kamdol::actions::bus
