// report.h on Windows. The program has no console: a failure it goes on after leaves one
// line for a debugger to show (OutputDebugStringW: DebugView, say), and a fatal one is
// shown in a message box before the process ends. The system's texts come from
// FormatMessageW on one line (FORMAT_MESSAGE_MAX_WIDTH_MASK).
// https://learn.microsoft.com/windows/win32/api/winbase/nf-winbase-formatmessagew
#include <windows.h>

#include "kamdol/report/report.h"
#include "kamdol/report/win32_report.h"

namespace kamdol::report {

namespace win32 {

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int length = static_cast<int>(utf8.size());
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), size);
  return wide;
}

std::string toUtf8(std::wstring_view utf16) {
  if (utf16.empty()) {
    return {};
  }
  const int length = static_cast<int>(utf16.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), length, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

std::wstring systemText(unsigned long error) {
  wchar_t* text = nullptr;
  // NOTE: FORMAT_MESSAGE_MAX_WIDTH_MASK puts the whole text on one line: the line breaks
  // of the message, its last one included, come out as spaces.
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                         FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring line = length != 0 ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) {
    LocalFree(text);
  }
  while (!line.empty() && line.back() == L' ') {
    line.pop_back();
  }
  return line.empty() ? L"error " + std::to_wstring(error) : line;
}

std::wstring failureText(std::wstring_view call, unsigned long error) {
  return std::wstring(call) + L" failed: " + systemText(error);
}

void failure(std::wstring_view line) {
  OutputDebugStringW((toWide(kLineStart) + std::wstring(line) + L"\n").c_str());
}

void fatal(std::wstring_view line) {
  MessageBoxW(nullptr, std::wstring(line).c_str(), L"Kamdol", MB_OK | MB_ICONERROR);
  ExitProcess(1);
}

}  // namespace win32

// Nothing can end the program here for a failed write: Windows has no SIGPIPE, and
// OutputDebugStringW returns whether or not a debugger listens.
void keepGoingWhenOutputFails() {}

void failure(std::string_view line) {
  win32::failure(win32::toWide(line));
}

void fatal(std::string_view line) {
  win32::fatal(win32::toWide(line));
}

}  // namespace kamdol::report
