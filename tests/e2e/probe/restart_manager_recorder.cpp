// A recorder in place of the system's Restart Manager (rstrtmgr.dll) for the
// installer tests, whose Wine prefix loads it instead of Wine's own, which
// knows no process. Every name registered with a session is appended as a
// line (UTF-16) to the file QUORVA_RESTART_MANAGER_LOG names, and every list
// says that one program holds them: QUORVA_RESTART_MANAGER_HOLDER, process
// kHolderProcessId.

#include <windows.h>
#include <restartmanager.h>

#include <cwchar>
#include <string>

#include "base/unique_resource.h"

namespace {

constexpr DWORD kSession = 7;
constexpr DWORD kHolderProcessId = 4242;

std::wstring EnvironmentVariable(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

void Record(const std::wstring& line) {
  const std::wstring log = EnvironmentVariable(L"QUORVA_RESTART_MANAGER_LOG");
  if (log.empty()) return;
  const quorva::UniqueFileHandle file(::CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                    nullptr));
  const std::wstring text = line + L"\r\n";
  DWORD written = 0;
  ::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
              nullptr);
}

}  // namespace

extern "C" {

__declspec(dllexport) DWORD WINAPI RmStartSession(DWORD* session, DWORD /*flags*/, WCHAR key[]) {
  if (session == nullptr || key == nullptr) return ERROR_BAD_ARGUMENTS;
  *session = kSession;
  std::wcscpy(key, L"quorva-test-session");
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI
    RmRegisterResources(DWORD session, UINT file_count, LPCWSTR files[], UINT /*application_count*/,
                        RM_UNIQUE_PROCESS* /*applications*/, UINT /*service_count*/,
                        LPCWSTR* /*services*/) {
  if (session != kSession) return ERROR_INVALID_HANDLE;
  for (UINT i = 0; i < file_count; ++i) Record(files[i]);
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RmGetList(DWORD session, UINT* needed, UINT* count,
                                             RM_PROCESS_INFO* processes, DWORD* reboot_reasons) {
  if (session != kSession) return ERROR_INVALID_HANDLE;
  if (needed == nullptr || count == nullptr || reboot_reasons == nullptr) {
    return ERROR_BAD_ARGUMENTS;
  }
  *needed = 1;
  *reboot_reasons = 0;
  if (*count < 1 || processes == nullptr) return ERROR_MORE_DATA;
  RM_PROCESS_INFO holder = {};
  holder.Process.dwProcessId = kHolderProcessId;
  const std::wstring name = EnvironmentVariable(L"QUORVA_RESTART_MANAGER_HOLDER");
  std::wcsncpy(holder.strAppName, name.c_str(), CCH_RM_MAX_APP_NAME);
  holder.ApplicationType = RmUnknownApp;
  processes[0] = holder;
  *count = 1;
  return ERROR_SUCCESS;
}

__declspec(dllexport) DWORD WINAPI RmEndSession(DWORD session) {
  return session == kSession ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
