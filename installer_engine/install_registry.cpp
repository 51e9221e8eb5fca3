/*
 * Writes, reads and deletes two keys under HKEY_CURRENT_USER, which needs no elevation. The
 * writers open or create their key through CreateKey, set each value in turn and keep the first
 * error, so one failed value does not stop the rest. Deleting something already absent counts as
 * done, which lets a caller repeat a removal.
 */
#include "installer_engine/install_registry.h"

#include <cstddef>
#include <cwchar>

#include "base/unique_resource.h"
#include "update_windows/user_registry.h"

namespace quorva {
namespace {

struct RegistryKeyTraits {
  using Handle = HKEY;
  static bool IsValid(Handle key) { return key != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle key) { RegCloseKey(key); }
};
using UniqueRegistryKey = UniqueResource<RegistryKeyTraits>;

// Opens the key, or creates it with its missing parents. The error goes out through |status|,
// since the returned resource can only be empty on failure.
UniqueRegistryKey CreateKey(const wchar_t* path, LSTATUS* status) {
  HKEY key = nullptr;
  *status = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr,
                            &key, nullptr);
  return UniqueRegistryKey(*status == ERROR_SUCCESS ? key : nullptr);
}

LSTATUS SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LSTATUS SetDword(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof(value));
}

// Any value the installer reads: the longest is a path.
std::optional<std::wstring> ReadString(const wchar_t* key, const wchar_t* name) {
  constexpr std::size_t kLongestValue = 32767;
  return ReadUserString(key, name, kLongestValue);
}

// First failure wins; ERROR_SUCCESS while all went well.
void Keep(LSTATUS* first, LSTATUS status) {
  if (*first == ERROR_SUCCESS) *first = status;
}

}  // namespace

std::optional<std::wstring> ReadRecordValue(const wchar_t* name) {
  return ReadString(kRecordKey, name);
}

DWORD WriteRecordValue(const wchar_t* name, const std::wstring& value) {
  LSTATUS status = ERROR_SUCCESS;
  UniqueRegistryKey key = CreateKey(kRecordKey, &status);
  return key ? static_cast<DWORD>(SetString(key.get(), name, value)) : static_cast<DWORD>(status);
}

DWORD DeleteRecordValue(const wchar_t* name) {
  const LSTATUS status = RegDeleteKeyValueW(HKEY_CURRENT_USER, kRecordKey, name);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

DWORD WriteRunResult(const std::wstring& version, bool uninstall, DWORD exit_code,
                     const std::wstring& reason) {
  LSTATUS status = ERROR_SUCCESS;
  UniqueRegistryKey key = CreateKey(kRecordKey, &status);
  if (!key) return static_cast<DWORD>(status);
  SYSTEMTIME now = {};
  GetSystemTime(&now);
  // The text takes 20 characters and a null.
  wchar_t time[32];
  swprintf(time, 32, L"%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  LSTATUS first = ERROR_SUCCESS;
  Keep(&first, SetString(key.get(), L"Version", version));
  Keep(&first, SetString(key.get(), L"Run", uninstall ? L"uninstall" : L"install"));
  Keep(&first, SetDword(key.get(), L"ExitCode", exit_code));
  Keep(&first, SetString(key.get(), L"Time", time));
  Keep(&first, SetString(key.get(), L"Reason", reason));
  return static_cast<DWORD>(first);
}

DWORD DeleteRecord() {
  LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, kRecordKey);
  if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;
  // The application's key is looked at only once the record is gone. Trouble from here on does not
  // change the result, which speaks for the record alone.
  if (status == ERROR_SUCCESS) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kAppKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      UniqueRegistryKey app(key);
      DWORD subkeys = 0;
      DWORD values = 0;
      // Values are counted as well as subkeys, because RegDeleteKeyW refuses a key with subkeys
      // but would delete its values along with it.
      if (RegQueryInfoKeyW(app.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                           &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
          subkeys == 0 && values == 0) {
        // A deleted key lingers until its last handle is closed, so this one is closed first.
        app.reset();
        RegDeleteKeyW(HKEY_CURRENT_USER, kAppKey);
      }
    }
  }
  return static_cast<DWORD>(status);
}

DWORD WriteUninstallEntry(const UninstallEntry& entry) {
  LSTATUS status = ERROR_SUCCESS;
  UniqueRegistryKey key = CreateKey(kUninstallKey, &status);
  if (!key) return static_cast<DWORD>(status);
  // Quoted because the folder may contain spaces; the arguments are appended after the closing
  // quote.
  const std::wstring uninstaller = L"\"" + entry.folder + L"\\uninstall.exe\"";
  // Rounded up to whole kilobytes: 3145729 bytes give 3146752 / 1024 = 3073.
  const uint64_t kilobytes = (entry.bytes + 1023) / 1024;
  LSTATUS first = ERROR_SUCCESS;
  Keep(&first, SetString(key.get(), L"DisplayName", L"Quorva AI"));
  Keep(&first, SetString(key.get(), L"DisplayVersion", entry.version));
  Keep(&first, SetString(key.get(), L"Publisher", entry.publisher));
  Keep(&first, SetString(key.get(), L"DisplayIcon", entry.folder + L"\\quorva_ai.exe,0"));
  Keep(&first, SetString(key.get(), L"InstallLocation", entry.folder));
  Keep(&first, SetString(key.get(), L"UninstallString", uninstaller + L" uninstall"));
  Keep(&first, SetString(key.get(), L"QuietUninstallString", uninstaller + L" uninstall --silent"));
  // Windows takes this value as a DWORD of kilobytes, so a larger size is capped instead of
  // wrapping to a small one.
  Keep(&first, SetDword(key.get(), L"EstimatedSize",
                        static_cast<DWORD>(kilobytes > 0xFFFFFFFF ? 0xFFFFFFFF : kilobytes)));
  Keep(&first, SetDword(key.get(), L"NoModify", 1));
  Keep(&first, SetDword(key.get(), L"NoRepair", 1));
  if (!ReadString(kUninstallKey, L"InstallDate")) {
    SYSTEMTIME today = {};
    GetLocalTime(&today);
    wchar_t date[16];
    swprintf(date, 16, L"%04u%02u%02u", today.wYear, today.wMonth, today.wDay);
    Keep(&first, SetString(key.get(), L"InstallDate", date));
  }
  return static_cast<DWORD>(first);
}

DWORD DeleteUninstallEntry() {
  const LSTATUS status = RegDeleteTreeW(HKEY_CURRENT_USER, kUninstallKey);
  return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : static_cast<DWORD>(status);
}

std::optional<std::wstring> UninstallEntryLocation() {
  // The version lookup serves as the test for the entry's existence, which keeps "no entry" apart
  // from an entry without a location.
  if (!UninstallEntryVersion()) {
    return std::nullopt;
  }
  return ReadString(kUninstallKey, L"InstallLocation").value_or(std::wstring());
}

std::optional<std::wstring> UninstallEntryVersion() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kUninstallKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // Opened only to see whether the key exists; ReadString takes the key's path, not this handle.
  RegCloseKey(key);
  return ReadString(kUninstallKey, L"DisplayVersion").value_or(std::wstring());
}

}  // namespace quorva
