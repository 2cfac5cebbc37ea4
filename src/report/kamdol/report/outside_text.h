// Text that comes from outside the program (a file name, a mount point, a peer's error
// message) as part of a report line. Plain C++, on every platform.
#pragma once

#include <string>
#include <string_view>

namespace kamdol::report {

// `text` as it may stand inside a report line: nothing in it can end the line, start a
// second one, or reach a terminal as a control. Every byte that could is written as a
// backslash and three octal digits, one per byte:
//  - C0 controls (0x00-0x1f) and DEL (0x7f);
//  - C1 controls, both as raw bytes (0x80-0x9f: a terminal that honours 8-bit controls
//    takes 0x9b for CSI) and as UTF-8 (U+0080-U+009F, c2 80 .. c2 9f);
//  - the line and paragraph separators U+2028 and U+2029, which some readers take as a
//    line end;
//  - every byte that is not part of valid UTF-8 (a stray continuation byte, a truncated,
//    overlong or surrogate sequence, anything above U+10FFFF);
//  - the backslash itself, so that an escape in the result always stands for one byte.
// Everything else, printable text of any script, stays as it is.
std::string outsideText(std::string_view text);

// The same, appended to `line`.
void appendOutsideText(std::string& line, std::string_view text);

}  // namespace kamdol::report
