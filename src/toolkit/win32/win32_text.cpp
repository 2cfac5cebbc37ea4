// The command line as arguments, and the backend's fatal failures.
#include "kamdol/toolkit/command_line.h"
#include "win32_internal.h"

namespace kamdol::toolkit::win32 {

// NOTE: not CommandLineToArgvW, whose rules for backslashes and doubled quotes are not the
// program's (see command_line.h).
std::vector<std::string> argumentsOf(std::wstring_view commandLine) {
  std::vector<std::string> args;
  for (const std::wstring& arg : splitCommandLine(commandLine)) {
    args.push_back(toUtf8(arg));
  }
  return args;
}

void failFatally(const wchar_t* call) {
  report::win32::fatal(report::win32::failureText(call, GetLastError()));
}

}  // namespace kamdol::toolkit::win32
