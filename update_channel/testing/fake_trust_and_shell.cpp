/*
 * Stands in for the Windows calls that verify signatures, open files and start programs, so that
 * tests can steer their results and inspect their arguments. The definitions at the end route the
 * program's calls to the fakes, which record what they were given and answer from the shared
 * Behaviour. File calls and the trust check of the test program itself still reach the real
 * functions through RealImport. Reset returns the recorded calls and the Behaviour to their
 * initial state.
 */
#include "update_channel/testing/fake_trust_and_shell.h"

#include <algorithm>
#include <cstring>
#include "testing/real_import.h"

using quorva_testing::RealImport;

namespace fake {

// Function-local statics, here and in the lists below, exist from first use, so a call intercepted
// while other units' statics are being initialised finds them ready. They hold no lock, so calls
// that record something must not overlap on different threads.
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

std::vector<OpenCall>& open_calls() {
  static std::vector<OpenCall> calls;
  return calls;
}

std::vector<ProcessCall>& process_calls() {
  static std::vector<ProcessCall> calls;
  return calls;
}

std::vector<HANDLE>& closed_fake_handles() {
  static std::vector<HANDLE> handles;
  return handles;
}

// Needed between tests, or the settings and recorded calls of one carry over into the next.
// References to the lists stay valid; references to their entries do not.
void Reset() {
  behaviour() = Behaviour{};
  trust_calls().clear();
  shell_calls().clear();
  open_calls().clear();
  process_calls().clear();
  closed_fake_handles().clear();
}

namespace {

// The size of the record as the header declares it. A caller may pass a longer one with a further
// pointer behind it, and cbStruct tells which it is.
constexpr size_t kShortRecordSize = sizeof(WINTRUST_DATA);

const std::wstring& OwnPath() {
  static const std::wstring path = [] {
    wchar_t buffer[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, buffer, MAX_PATH * 4);
    return std::wstring(buffer);
  }();
  return path;
}

LONG WINAPI FakeWinVerifyTrust(HWND window, GUID* action, LPVOID data) {
  auto* record = static_cast<WINTRUST_DATA*>(data);
  // The paths are compared as exact text, so another spelling of the program's own path, such as
  // different letter case, gets the faked verdict.
  if (record->dwUnionChoice == WTD_CHOICE_FILE && record->pFile != nullptr &&
      record->pFile->pcwszFilePath != nullptr && OwnPath() == record->pFile->pcwszFilePath) {
    using WinVerifyTrustFunction = LONG(WINAPI*)(HWND, GUID*, LPVOID);
    // Looked up in the DLL, because the name WinVerifyTrust in this program is the definition
    // below and would lead back here.
    static const auto real_win_verify_trust =
        RealImport<WinVerifyTrustFunction>(L"wintrust.dll", "WinVerifyTrust");
    return real_win_verify_trust(window, action, data);
  }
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
    // A shallow copy: its pointers last only as long as the caller's record, whereas |path| below
    // keeps the text itself.
    call.file_info = *record->pFile;
    if (record->pFile->pcwszFilePath != nullptr) {
      call.path = record->pFile->pcwszFilePath;
    }
  }
  // Recorded before the state handle is changed below, so the entry shows what the caller passed
  // in, including the handle it gives back on a closing call.
  trust_calls().push_back(call);

  if (record->dwStateAction == WTD_STATEACTION_VERIFY) {
    record->hWVTStateData = kStateHandle;
    // The hook runs in the middle of the check, and the status is read after it, so the hook can
    // still change the verdict.
    if (behaviour().during_verify) {
      behaviour().during_verify(call.path);
    }
    return behaviour().verify_status;
  }
  // Any action other than verify ends here: the handle is cleared and success reported, whatever
  // |verify_status| says.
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
  // The handle is filled in even when the result is a failure, so a test can set the two
  // independently.
  info->hProcess = behaviour().process_handle;
  return behaviour().shell_result;
}

HANDLE WINAPI FakeCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
  using CreateFileWFunction = decltype(&FakeCreateFileW);
  static const auto real_create_file =
      RealImport<CreateFileWFunction>(L"kernel32.dll", "CreateFileW");
  const HANDLE handle =
      real_create_file(path, access, share, security, disposition, flags, template_file);
  // The file is really opened. Failed opens are recorded too, with the invalid handle, and a null
  // path as empty text.
  open_calls().push_back(OpenCall{path != nullptr ? path : L"", access, share, flags, handle});
  return handle;
}

BOOL WINAPI FakeGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID information, DWORD size) {
  using Function = decltype(&FakeGetFileInformationByHandleEx);
  static const auto real_function =
      RealImport<Function>(L"kernel32.dll", "GetFileInformationByHandleEx");
  const BOOL ok = real_function(file, kind, information, size);
  // Attributes can only be added to the real ones, not removed, and a failed call is left as it
  // was.
  if (ok && kind == FileAttributeTagInfo && size >= sizeof(FILE_ATTRIBUTE_TAG_INFO)) {
    static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information)->FileAttributes |=
        behaviour().extra_attributes;
  }
  return ok;
}

DWORD WINAPI FakeGetFinalPathNameByHandleW(HANDLE file, LPWSTR buffer, DWORD size, DWORD flags) {
  const std::wstring& replacement = behaviour().final_path;
  if (replacement.empty()) {
    using Function = decltype(&FakeGetFinalPathNameByHandleW);
    static const auto real_function =
        RealImport<Function>(L"kernel32.dll", "GetFinalPathNameByHandleW");
    return real_function(file, buffer, size, flags);
  }
  // Follows the real function's contract: for a replacement of 10 characters, a size of 10 returns
  // 11 and leaves the buffer alone, while a size of 11 writes the text with its NUL and returns
  // 10.
  if (size <= replacement.size()) {
    return static_cast<DWORD>(replacement.size() + 1);
  }
  std::copy(replacement.begin(), replacement.end(), buffer);
  buffer[replacement.size()] = L'\0';
  return static_cast<DWORD>(replacement.size());
}

// No process is started. |startup| must not be null, and neither may |process| when success is
// faked.
BOOL WINAPI FakeCreateProcessW(LPCWSTR application, LPWSTR command_line,
                               LPSECURITY_ATTRIBUTES process_attributes,
                               LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                               DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                               LPSTARTUPINFOW startup, LPPROCESS_INFORMATION process) {
  ProcessCall call{};
  if (application != nullptr) {
    call.application = application;
  }
  if (command_line != nullptr) {
    call.command_line = command_line;
  }
  call.process_attributes = process_attributes != nullptr;
  call.thread_attributes = thread_attributes != nullptr;
  call.inherit_handles = inherit_handles;
  call.creation_flags = creation_flags;
  call.environment = environment != nullptr;
  call.current_directory = current_directory != nullptr;
  call.startup = *startup;
  process_calls().push_back(call);
  // A faked failure is recorded but returns before the hook, and leaves |process| untouched.
  if (behaviour().create_process_error != 0) {
    SetLastError(behaviour().create_process_error);
    return FALSE;
  }
  if (behaviour().during_start) {
    behaviour().during_start(call.application);
  }
  process->hProcess = kProcessHandle;
  process->hThread = kThreadHandle;
  process->dwProcessId = 4242;
  process->dwThreadId = 4243;
  return TRUE;
}

BOOL WINAPI FakeCloseHandle(HANDLE handle) {
  // These two values are not real handles, so they are noted and kept from the system; any other
  // handle is really closed.
  if (handle == kProcessHandle || handle == kThreadHandle) {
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
// A call to a function declared dllimport goes through its __imp_ pointer, so defining the pointer
// here redirects such calls in code linked into this program. C linkage keeps the names as the
// linker looks for them.
decltype(&fake::FakeCreateProcessW) __imp_CreateProcessW = &fake::FakeCreateProcessW;
decltype(&fake::FakeShellExecuteExW) __imp_ShellExecuteExW = &fake::FakeShellExecuteExW;
decltype(&fake::FakeCloseHandle) __imp_CloseHandle = &fake::FakeCloseHandle;
decltype(&fake::FakeCreateFileW) __imp_CreateFileW = &fake::FakeCreateFileW;
decltype(&fake::FakeGetFileInformationByHandleEx) __imp_GetFileInformationByHandleEx =
    &fake::FakeGetFileInformationByHandleEx;
decltype(&fake::FakeGetFinalPathNameByHandleW) __imp_GetFinalPathNameByHandleW =
    &fake::FakeGetFinalPathNameByHandleW;
}
