// The update channel's installer fixtures as the tests under Wine use them:
// found by name in the build tree (make_fixtures.py), started, and watched
// through the markers the test installer writes (test_installer.cpp). A test
// program that includes this is built with UPDATE_CHANNEL_FIXTURE_DIR.

#ifndef UPDATE_CHANNEL_TESTING_INSTALLER_FIXTURES_H_
#define UPDATE_CHANNEL_TESTING_INSTALLER_FIXTURES_H_

#include <windows.h>

#include <cstdlib>
#include <string>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"

namespace quorva_testing {

// The fixture |name|, by its name on Wine's Z: drive.
inline std::wstring FixturePath(const std::wstring& name) {
  std::wstring path = L"Z:" + quorva::Utf8ToWideLossy(UPDATE_CHANNEL_FIXTURE_DIR) + L"\\" + name;
  for (auto& unit : path) {
    if (unit == L'/') {
      unit = L'\\';
    }
  }
  return path;
}

// Whether |path| exists, waiting for it up to a generous deadline.
inline bool WaitForFile(const std::wstring& path) {
  const ULONGLONG deadline = ::GetTickCount64() + 120000;
  while (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (::GetTickCount64() > deadline) {
      return false;
    }
    ::Sleep(20);
  }
  return true;
}

// The process id a started test installer wrote into its marker
// (<installer>.started), once it is there; 0 when none came within the
// deadline, or the marker holds no process id (the NSIS test installer's).
inline DWORD WaitForStartedInstaller(const std::wstring& installer) {
  const std::wstring marker = installer + L".started";
  if (!WaitForFile(marker)) {
    return 0;
  }
  // Written and closed by the installer; read again until it is whole.
  for (int attempt = 0; attempt < 100; ++attempt, ::Sleep(20)) {
    const quorva::UniqueFileHandle file(::CreateFileW(marker.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                      nullptr, OPEN_EXISTING, 0, nullptr));
    char text[32] = {};
    DWORD read = 0;
    if (file.is_valid() && ::ReadFile(file.get(), text, sizeof(text) - 1, &read, nullptr) &&
        read > 0) {
      return static_cast<DWORD>(std::strtoul(text, nullptr, 10));
    }
  }
  return 0;
}

// The working folder a started test installer wrote into its marker
// (<installer>.folder) before its <installer>.started; empty when there is
// none.
inline std::wstring StartedInstallerWorkingFolder(const std::wstring& installer) {
  const quorva::UniqueFileHandle file(::CreateFileW((installer + L".folder").c_str(), GENERIC_READ,
                                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                                    nullptr));
  char text[MAX_PATH * 12] = {};
  DWORD read = 0;
  if (!file.is_valid() || !::ReadFile(file.get(), text, sizeof(text), &read, nullptr)) {
    return std::wstring();
  }
  return quorva::Utf8ToWideLossy(std::string(text, read));
}

// Waits, up to the deadline, for the process with |process_id| to have
// ended (at once when there is none), so that its files can go.
inline void WaitForProcessEnd(DWORD process_id) {
  const quorva::UniqueHandle process(::OpenProcess(SYNCHRONIZE, FALSE, process_id));
  ::WaitForSingleObject(process.get(), 120000);
}

// Lets a started test installer end (it waits for <installer>.go), and waits
// for its process to have ended.
inline void FinishInstaller(const std::wstring& installer, DWORD process_id) {
  const quorva::UniqueFileHandle go(::CreateFileW((installer + L".go").c_str(), GENERIC_WRITE, 0,
                                                  nullptr, CREATE_ALWAYS, 0, nullptr));
  WaitForProcessEnd(process_id);
}

}  // namespace quorva_testing

#endif  // UPDATE_CHANNEL_TESTING_INSTALLER_FIXTURES_H_
