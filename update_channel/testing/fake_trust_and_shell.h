// Recording stand-ins for WinVerifyTrust, CreateProcessW, ShellExecuteExW and
// CloseHandle,
// put in place of the imports for the whole test program. The product code
// calls them unchanged; tests set what they return and read what they saw.

#ifndef UPDATE_CHANNEL_TESTING_FAKE_TRUST_AND_SHELL_H_
#define UPDATE_CHANNEL_TESTING_FAKE_TRUST_AND_SHELL_H_

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <wintrust.h>
// clang-format on

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fake {

// One WinVerifyTrust call as the product made it.
struct TrustCall {
  HWND window;
  GUID action;
  // The record's bytes, as many as its cbStruct says (at most 128).
  std::vector<uint8_t> data_bytes;
  WINTRUST_DATA data;  // the record's first part, for named access
  void* signature_settings;
  bool file_info_present;
  WINTRUST_FILE_INFO file_info;
  std::wstring path;
};

// One ShellExecuteExW call.
struct ShellCall {
  SHELLEXECUTEINFOW info;
  std::wstring verb;
  std::wstring file;
};

// One CreateProcessW call.
struct ProcessCall {
  std::wstring application;   // empty when null
  std::wstring command_line;  // empty when null
  bool process_attributes;    // non-null
  bool thread_attributes;
  BOOL inherit_handles;
  DWORD creation_flags;
  bool environment;  // non-null
  bool current_directory;
  STARTUPINFOW startup;
};

struct Behaviour {
  // What CreateProcessW leaves in GetLastError when it fails; 0 makes it
  // succeed with kProcessHandle and kThreadHandle. By default it refuses as
  // for an installer that asks for elevation, so the start goes on through
  // ShellExecuteExW (shell_calls).
  DWORD create_process_error = 740;  // ERROR_ELEVATION_REQUIRED
  // What the verifying call returns; the closing call always returns 0.
  LONG verify_status = 0;
  BOOL shell_result = TRUE;
  // Put into hProcess by ShellExecuteExW (null: none).
  HANDLE process_handle = nullptr;
  // Run inside the faked calls, e.g. to try to replace the file meanwhile.
  std::function<void(const std::wstring& path)> during_verify;
  std::function<void(const std::wstring& path)> during_start;
};

// The state handle the verifying call hands out.
inline HANDLE const kStateHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5eed));

// Handle values the fakes hand out as the started process and its thread.
inline HANDLE const kProcessHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7e57));
inline HANDLE const kThreadHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7e58));

Behaviour& behaviour();
std::vector<TrustCall>& trust_calls();
std::vector<ShellCall>& shell_calls();
std::vector<ProcessCall>& process_calls();
// Handles of the fake process and thread that were passed to CloseHandle (other handles
// go to the real CloseHandle and are not recorded).
std::vector<HANDLE>& closed_fake_handles();

// Forgets every recorded call and restores the default behaviour.
void Reset();

}  // namespace fake

#endif  // UPDATE_CHANNEL_TESTING_FAKE_TRUST_AND_SHELL_H_
