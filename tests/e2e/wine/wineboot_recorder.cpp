// Stands in for Wine's wineboot.exe in a throwaway prefix: ExitWindowsEx starts wineboot to
// end the session, so recording its command line shows what was asked for without ending
// anything. Appends the command line, as one UTF-8 line, to the file named by
// KAMDOL_WINEBOOT_LOG (a Windows path; Z: reaches the host's root), and exits 0.
#include <windows.h>

#include <string>

int main() {
  std::wstring path(MAX_PATH, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(L"KAMDOL_WINEBOOT_LOG", path.data(), static_cast<DWORD>(path.size()));
  if (length == 0 || length >= path.size()) {
    return 1;
  }
  path.resize(length);

  const wchar_t* line = GetCommandLineW();
  const int size = WideCharToMultiByte(CP_UTF8, 0, line, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return 1;
  }
  std::string text(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line, -1, text.data(), size, nullptr, nullptr);
  text.back() = '\n';  // the terminating null becomes the line's end

  // FILE_APPEND_DATA alone makes every write land at the end, even with several writers.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return 1;
  }
  DWORD written = 0;
  const BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size() ? 0 : 1;
}
