// Helpers of the installer engine's tests: a file's manifest form, a
// program holding a folder as its working folder, and ending the programs a
// test started from its own folders.

#ifndef INSTALLER_ENGINE_TESTING_ENGINE_TEST_SUPPORT_H_
#define INSTALLER_ENGINE_TESTING_ENGINE_TEST_SUPPORT_H_

#include <windows.h>
#include <tlhelp32.h>

#include <string>

#include "base/unique_resource.h"
#include "installer_engine/payload_staging.h"

namespace quorva_testing {

// "<size> <sha-256, lower-case hex>" of the file at |path|, as a manifest
// line begins; empty when it cannot be read.
inline std::string SizeAndDigest(const std::wstring& path) {
  uint64_t size = 0;
  DWORD error = 0;
  const auto digest = quorva::FileSha256(path, &size, &error);
  if (!digest) return {};
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t byte : *digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return std::to_string(size) + " " + hex;
}

// Starts |program| (the fake application) showing no window, with
// |working_folder| as its working folder, and returns once it says it is in
// place: looking at the folder meanwhile (opened without sharing) could keep
// it from making the folder its working folder. None when it could not start.
inline quorva::UniqueHandle StartFolderHolder(const std::wstring& program,
                                              const std::wstring& working_folder,
                                              const std::wstring& ready) {
  std::wstring command_line = L"\"" + program + L"\"";
  SetEnvironmentVariableW(L"QUORVA_FAKE_APP", L"no-window");
  SetEnvironmentVariableW(L"QUORVA_FAKE_APP_READY", ready.c_str());
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  const BOOL created = CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                                      0, nullptr, working_folder.c_str(), &startup, &started);
  SetEnvironmentVariableW(L"QUORVA_FAKE_APP", nullptr);
  SetEnvironmentVariableW(L"QUORVA_FAKE_APP_READY", nullptr);
  if (!created) return quorva::UniqueHandle();
  CloseHandle(started.hThread);
  quorva::UniqueHandle process(started.hProcess);
  for (int i = 0; i < 1200 && GetFileAttributesW(ready.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
  }
  return process;
}

// Ends every process whose image is |path| (a test's own copy of a
// program) and waits for each; how many there were.
inline int EndProcessesOf(const std::wstring& path) {
  int ended = 0;
  const quorva::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    const quorva::UniqueHandle process(OpenProcess(
        PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, entry.th32ProcessID));
    wchar_t image[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (process && QueryFullProcessImageNameW(process.get(), 0, image, &size) &&
        CompareStringOrdinal(image, -1, path.c_str(), -1, TRUE) == CSTR_EQUAL) {
      TerminateProcess(process.get(), 1);
      WaitForSingleObject(process.get(), 10'000);
      ++ended;
    }
  }
  return ended;
}

}  // namespace quorva_testing

#endif  // INSTALLER_ENGINE_TESTING_ENGINE_TEST_SUPPORT_H_
