// The Windows side of report.h, for the code that talks to Win32: the system's text for
// an error code, and the lines in UTF-16. windows.h stays out of this header.
#pragma once

#include <string>
#include <string_view>

namespace kamdol::report::win32 {

// Invalid sequences become U+FFFD rather than failing: a title is better shown mangled
// than not at all.
std::wstring toWide(std::string_view utf8);
std::string toUtf8(std::wstring_view utf16);

// The system's text for `error` (a GetLastError() code), on one line; "error <code>" for a
// code the system has no text for.
std::wstring systemText(unsigned long error);
// "<call> failed: <systemText(error)>".
std::wstring failureText(std::wstring_view call, unsigned long error);

// report::failure and report::fatal for a line already in UTF-16.
void failure(std::wstring_view line);
[[noreturn]] void fatal(std::wstring_view line);

}  // namespace kamdol::report::win32
