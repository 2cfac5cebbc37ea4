// Started with the arguments "" 30 T 日本: checks what the process's own UTF-16 command
// line, as Wine builds it, splits into. Exits 0 when it matches.
#include <windows.h>

#include <cstdio>
#include <string>

#include "kamdol/toolkit/command_line.h"

int main() {
  const std::u16string_view line(reinterpret_cast<const char16_t*>(GetCommandLineW()));
  const auto args = kamdol::toolkit::splitCommandLine(line);
  const bool split =
      args.size() == 4 && args[1] == u"30" && args[2] == u"T" && args[3] == u"\u65e5\u672c";
  std::printf("arguments: %zu, split %s\n", args.size(), split ? "ok" : "WRONG");
  return split ? 0 : 1;
}
