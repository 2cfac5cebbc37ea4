// How the program says that something failed, on every platform: one line, "kamdol: "
// and then what failed and why, in the system's own words, once. Where the line goes is
// the platform's (report_posix.cpp: standard error; report_win32.cpp: the debugger's
// output, as the program has no console, and a message box for a fatal failure).
#pragma once

#include <string_view>

namespace kamdol::report {

// Something failed and the program goes on without it (a refused request, a lock not
// taken, no display to show a window on). `line` is UTF-8, without "kamdol: " and without
// a line end.
void failure(std::string_view line);

// Something failed that leaves the program nothing to go on with (no window to work in):
// the line is shown where the user sees it, and the process ends with exit code 1.
[[noreturn]] void fatal(std::string_view line);

}  // namespace kamdol::report
