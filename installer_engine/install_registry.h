// What the installer keeps in the user's registry: its record
// (HKCU\Software\Quorva AI\Installer: the result of the last run for
// support, and the few values later runs and the host read) and the
// uninstall entry (HKCU\...\Uninstall\QuorvaAI).

#ifndef INSTALLER_ENGINE_INSTALL_REGISTRY_H_
#define INSTALLER_ENGINE_INSTALL_REGISTRY_H_

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "installer_steps/installer_steps.h"

namespace quorva {

inline constexpr wchar_t kAppKey[] = L"Software\\Quorva AI";
inline constexpr wchar_t kUninstallKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QuorvaAI";

// One string value of the record; none when absent.
std::optional<std::wstring> ReadRecordValue(const wchar_t* name);
DWORD WriteRecordValue(const wchar_t* name, const std::wstring& value);
// Absent already counts as done.
DWORD DeleteRecordValue(const wchar_t* name);

// The result of a run: Version, Run ("install" or "uninstall"), ExitCode,
// Time (UTC, "yyyy-mm-ddThh:mm:ssZ") and Reason.
DWORD WriteRunResult(const std::wstring& version, bool uninstall, DWORD exit_code,
                     const std::wstring& reason);

// Removes the record, and the application's key when nothing else is left
// in it.
DWORD DeleteRecord();

struct UninstallEntry {
  std::wstring folder;     // the install folder
  std::wstring version;    // product version of its quorva_ai.exe
  std::wstring publisher;  // the organisation's name
  uint64_t bytes = 0;      // of the install folder
};

// Writes the entry for what |entry| describes. InstallDate (yyyymmdd, local)
// is written only when the entry has none yet: the first install's date.
DWORD WriteUninstallEntry(const UninstallEntry& entry);
DWORD DeleteUninstallEntry();

// The entry's DisplayVersion; none when there is no entry.
std::optional<std::wstring> UninstallEntryVersion();

// The entry's InstallLocation; none when there is no entry, empty when it
// names none.
std::optional<std::wstring> UninstallEntryLocation();

}  // namespace quorva

#endif  // INSTALLER_ENGINE_INSTALL_REGISTRY_H_
