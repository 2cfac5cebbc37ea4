// How the program says that something failed, on every platform: one line, "kamdol: "
// and then what failed and why, in the system's own words, once. Where the line goes is
// the platform's (report_posix.cpp: standard error; report_win32.cpp: the debugger's
// output, as the program has no console, and a message box for a fatal failure).
#pragma once

#include <functional>
#include <string_view>

namespace kamdol::report {

// Makes output that cannot be written cost nothing but the output, for the whole process:
// on Linux SIGPIPE is ignored, so that a write to a pipe or socket whose reader has gone
// (standard error after `ssh` lost its connection, the X server's or the session manager's
// socket at the session's end) fails with EPIPE instead of ending the program before its
// request. The first thing `main` does, before any thread or connection exists.
void keepGoingWhenOutputFails();

// What every reported line starts with where the user reads it.
inline constexpr std::string_view kLineStart = "kamdol: ";

// Something failed and the program goes on without it (a refused request, a lock not
// taken, no display to show a window on). `line` is UTF-8, without "kamdol: " and without
// a line end. A line that cannot be written at once (standard error closed, a pipe whose
// reader has gone or that is full, a full disk) is dropped: reporting never blocks, fails or
// ends the program, and every action is made before the line that reports on it.
void failure(std::string_view line);

// Something failed that leaves the program nothing to go on with (no window to work in):
// the line is shown where the user sees it, and the process ends with exit code 1.
[[noreturn]] void fatal(std::string_view line);

// Where a part of the program that can fail without ending it sends its lines: one call per
// line, in the form `failure` takes. The program hands such parts `failure` itself; a test
// hands them its own sink, to read what they would have reported.
using Sink = std::function<void(std::string_view line)>;

}  // namespace kamdol::report
