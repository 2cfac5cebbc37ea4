// Stands in for Wine's wineboot.exe in a throwaway prefix: ExitWindowsEx starts wineboot to
// end the session, so recording its command line shows what was asked for without ending
// anything. Appends the command line, as one UTF-8 line, to the file named by
// KAMDOL_WINEBOOT_LOG (a Windows path; Z: reaches the host's root), and exits 0.
// When KAMDOL_WINEBOOT_COUNT names a directory, the number of entries in it at that moment
// and the command line go first, as one line, to the same path with ".count" added: the
// trash, say, to show that it was emptied before the request came. The time the process was
// made, when ExitWindowsEx asked for it (Wine takes about a tenth of a second more to start
// it), goes with the command line to the same path with ".started" added, as Unix time in
// seconds, or "-" when the system does not say.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::wstring variable(const wchar_t* name) {
  std::wstring value(MAX_PATH, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
  if (length == 0 || length >= value.size()) {
    return {};
  }
  value.resize(length);
  return value;
}

bool append(const std::wstring& path, const std::string& text) {
  // FILE_APPEND_DATA alone makes every write land at the end, even with several writers.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size();
}

void recordCount(const std::wstring& log, const std::string& line) {
  const std::wstring directory = variable(L"KAMDOL_WINEBOOT_COUNT");
  if (directory.empty()) {
    return;
  }
  int count = 0;
  WIN32_FIND_DATAW entry{};
  HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      count += name != L"." && name != L".." ? 1 : 0;
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  append(log + L".count", std::to_string(count) + " " + line);
}

// The Unix time, in seconds, at which this process was made, followed by a blank; "- " when
// the system does not say.
std::string madeAt() {
  FILETIME creation{}, exit{}, kernel{}, user{};
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns from 1601
  if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user)) {
    return "- ";
  }
  const ULONGLONG ticks = (ULONGLONG{creation.dwHighDateTime} << 32) | creation.dwLowDateTime;
  if (ticks <= kUnixEpoch) {
    return "- ";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.6f ", static_cast<double>(ticks - kUnixEpoch) / 1e7);
  return text;
}

}  // namespace

int main() {
  const std::wstring log = variable(L"KAMDOL_WINEBOOT_LOG");
  if (log.empty()) {
    return 1;
  }
  const wchar_t* line = GetCommandLineW();
  const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return 1;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
  text.back() = '\n';  // the terminating null becomes the line's end
  recordCount(log, text);
  append(log + L".started", madeAt() + text);
  return append(log, text) ? 0 : 1;
}
