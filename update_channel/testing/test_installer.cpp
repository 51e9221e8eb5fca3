// A stand-in installer for the update channel's tests. It records that it
// ran, waits like a real installer would until the test lets it end, and
// records that it finished:
//
//   <base>.folder    written at once, holding its working folder (UTF-8)
//   <base>.started   written next, holding the process id
//   <base>.go        written by the test when the installer may end
//   <base>.finished  written at the end, holding the process id
//
// <base> is the first command-line argument, or the program's own path when
// there is none (the channel starts installers without arguments). It waits
// for <base>.go at most TEST_INSTALLER_WAIT_MS milliseconds (default 120000,
// a deadline for a test that never says go; 0: end at once), so a test can
// tell whether the process was ended early.

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <iterator>
#include <string>

namespace {

void WriteMarker(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return;
  }
  DWORD written = 0;
  WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::wstring MarkerBase() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  std::wstring base;
  if (arguments != nullptr && count > 1) {
    base = arguments[1];
  }
  LocalFree(arguments);
  if (base.empty()) {
    wchar_t own_path[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, own_path, static_cast<DWORD>(std::size(own_path)));
    base = own_path;
  }
  return base;
}

ULONGLONG WaitMilliseconds() {
  wchar_t value[32] = {};
  if (GetEnvironmentVariableW(L"TEST_INSTALLER_WAIT_MS", value,
                              static_cast<DWORD>(std::size(value))) == 0) {
    return 120000;
  }
  return wcstoull(value, nullptr, 10);
}

// This process's working folder, as UTF-8.
std::string WorkingFolder() {
  wchar_t folder[MAX_PATH * 4] = {};
  const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(std::size(folder)), folder);
  if (length == 0 || length >= std::size(folder)) {
    return std::string();
  }
  std::string text(static_cast<size_t>(length) * 3, '\0');
  const int size = WideCharToMultiByte(CP_UTF8, 0, folder, static_cast<int>(length), text.data(),
                                       static_cast<int>(text.size()), nullptr, nullptr);
  text.resize(static_cast<size_t>(size > 0 ? size : 0));
  return text;
}

}  // namespace

int main() {
  const std::wstring base = MarkerBase();
  WriteMarker(base + L".folder", WorkingFolder());
  WriteMarker(base + L".started", std::to_string(GetCurrentProcessId()));
  const ULONGLONG deadline = GetTickCount64() + WaitMilliseconds();
  const std::wstring go = base + L".go";
  while (GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES && GetTickCount64() < deadline) {
    Sleep(20);
  }
  WriteMarker(base + L".finished", std::to_string(GetCurrentProcessId()));
  return 0;
}
