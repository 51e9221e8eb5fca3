#include "update_channel/testing/fake_trust_and_shell.h"

#include <algorithm>
#include <cstring>
#include "testing/real_import.h"

using quorva_testing::RealImport;

namespace fake {

Behaviour& behaviour() {
  static Behaviour instance;
  return instance;
}

std::vector<TrustCall>& trust_calls() {
  static std::vector<TrustCall> calls;
  return calls;
}

std::vector<ShellCall>& shell_calls() {
  static std::vector<ShellCall> calls;
  return calls;
}

std::vector<HANDLE>& closed_fake_handles() {
  static std::vector<HANDLE> handles;
  return handles;
}

void Reset() {
  behaviour() = Behaviour{};
  trust_calls().clear();
  shell_calls().clear();
  closed_fake_handles().clear();
}

namespace {

constexpr size_t kShortRecordSize = sizeof(WINTRUST_DATA);

LONG WINAPI FakeWinVerifyTrust(HWND window, GUID* action, LPVOID data) {
  auto* record = static_cast<WINTRUST_DATA*>(data);
  TrustCall call{};
  call.window = window;
  call.action = *action;
  const size_t size = std::min<size_t>(record->cbStruct, 128);
  const auto* bytes = static_cast<const uint8_t*>(data);
  call.data_bytes.assign(bytes, bytes + size);
  std::memcpy(&call.data, record, kShortRecordSize);
  if (size >= kShortRecordSize + sizeof(void*)) {
    std::memcpy(&call.signature_settings, bytes + kShortRecordSize, sizeof(void*));
  }
  call.file_info_present = record->dwUnionChoice == WTD_CHOICE_FILE && record->pFile != nullptr;
  if (call.file_info_present) {
    call.file_info = *record->pFile;
    if (record->pFile->pcwszFilePath != nullptr) {
      call.path = record->pFile->pcwszFilePath;
    }
  }
  trust_calls().push_back(call);

  if (record->dwStateAction == WTD_STATEACTION_VERIFY) {
    record->hWVTStateData = kStateHandle;
    if (behaviour().during_verify) {
      behaviour().during_verify(call.path);
    }
    return behaviour().verify_status;
  }
  record->hWVTStateData = nullptr;
  return 0;
}

BOOL WINAPI FakeShellExecuteExW(SHELLEXECUTEINFOW* info) {
  ShellCall call{};
  call.info = *info;
  if (info->lpVerb != nullptr) {
    call.verb = info->lpVerb;
  }
  if (info->lpFile != nullptr) {
    call.file = info->lpFile;
  }
  shell_calls().push_back(call);
  if (behaviour().during_start) {
    behaviour().during_start(call.file);
  }
  info->hProcess = behaviour().process_handle;
  return behaviour().shell_result;
}

BOOL WINAPI FakeCloseHandle(HANDLE handle) {
  if (handle == kProcessHandle) {
    closed_fake_handles().push_back(handle);
    return TRUE;
  }
  using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);
  static const auto real_close_handle =
      RealImport<CloseHandleFunction>(L"kernel32.dll", "CloseHandle");
  return real_close_handle(handle);
}

}  // namespace
}  // namespace fake

// MinGW's wintrust.h declares WinVerifyTrust without dllimport, so callers
// reach it through the import library's thunk rather than through
// __imp_WinVerifyTrust; defining the function itself takes the thunk's place.
extern "C" LONG WINAPI WinVerifyTrust(HWND window, GUID* action, LPVOID data) {
  return fake::FakeWinVerifyTrust(window, action, data);
}

extern "C" {
decltype(&fake::FakeShellExecuteExW) __imp_ShellExecuteExW = &fake::FakeShellExecuteExW;
decltype(&fake::FakeCloseHandle) __imp_CloseHandle = &fake::FakeCloseHandle;
}
