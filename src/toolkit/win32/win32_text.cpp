// Text between the portable side (UTF-8) and the Unicode Win32 API (UTF-16), and the
// command line as arguments.
#include "kamdol/toolkit/command_line.h"
#include "win32_internal.h"

namespace kamdol::toolkit::win32 {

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

// NOTE: not CommandLineToArgvW, whose rules for backslashes and doubled quotes are not the
// program's (see command_line.h).
std::vector<std::string> argumentsOf(std::wstring_view commandLine) {
  std::vector<std::string> args;
  for (const std::wstring& arg : splitCommandLine(commandLine)) {
    args.push_back(toUtf8(arg));
  }
  return args;
}

std::wstring failureText(const wchar_t* call, DWORD error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::wstring reason = length != 0 ? std::wstring(text, length) : std::wstring();
  if (text != nullptr) {
    LocalFree(text);
  }
  // The system's texts end in a line break; a message keeps to one line.
  for (wchar_t& c : reason) {
    if (c == L'\r' || c == L'\n') {
      c = L' ';
    }
  }
  while (!reason.empty() && reason.back() == L' ') {
    reason.pop_back();
  }
  if (reason.empty()) {
    reason = L"error " + std::to_wstring(error);
  }
  return std::wstring(call) + L" failed: " + reason;
}

void failFatally(const wchar_t* call) {
  const DWORD error = GetLastError();
  MessageBoxW(nullptr, failureText(call, error).c_str(), L"Kamdol", MB_OK | MB_ICONERROR);
  ExitProcess(1);
}

}  // namespace kamdol::toolkit::win32
