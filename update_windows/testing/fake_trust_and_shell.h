// Recording stand-ins for WinVerifyTrust, CreateProcessW, ShellExecuteExW,
// CloseHandle, AllowSetForegroundWindow, the desktop shell (CoCreateInstance
// of the shell windows and the objects reached from them, down to
// IShellDispatch2::ShellExecute), the list of processes (the tool-help
// snapshot and what is read of a process) and the clock the product waits by
// (GetTickCount64, Sleep), and recording pass-throughs for the file calls
// (CreateFileW, GetFileInformationByHandleEx, GetFinalPathNameByHandleW,
// GetDriveTypeW) and for COM's start and end on a thread, put in place of the
// imports for the whole test program. The product code calls them unchanged; tests set what
// they return and read what they saw.
//
// The records are kept under a lock, since the update channel's worker makes
// these calls on its own thread; readers get copies. The behaviour is set by
// the test before the calls it is meant for, and read by the fakes.
//
// The test programs are unsigned, so the product accepts an installer of any
// publisher here, as a development build does.

#ifndef UPDATE_WINDOWS_TESTING_FAKE_TRUST_AND_SHELL_H_
#define UPDATE_WINDOWS_TESTING_FAKE_TRUST_AND_SHELL_H_

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <wintrust.h>
// clang-format on

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorva_testing {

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

// One CreateFileW call and the handle it returned.
struct OpenCall {
  std::wstring path;
  DWORD access;
  DWORD share;
  DWORD flags;
  HANDLE handle;
};

// One ShellExecuteExW call.
struct ShellCall {
  SHELLEXECUTEINFOW info;
  std::wstring verb;
  std::wstring file;
  std::optional<std::wstring> directory;  // none when null
};

// One IShellDispatch2::ShellExecute call on the desktop shell.
struct DesktopShellCall {
  std::wstring file;
  bool no_arguments;                      // vArgs empty
  std::optional<std::wstring> directory;  // vDir, when a string
  std::optional<std::wstring> operation;  // vOperation, when a string
  std::optional<long> show;               // vShow, when a number
  DWORD thread;
};

// COM started (CoInitializeEx) or ended (CoUninitialize) on a thread.
struct ComCall {
  DWORD thread;
  bool start;
  DWORD flags;  // CoInitializeEx's
};

// A process in the fake list of processes, listed by its image's file name:
// one the desktop shell starts, listed once its ShellExecute was called and
// the fake clock (see Behaviour::fake_clock) reads |listed_from_ms|, created
// then; or one |created_earlier|, listed all along and created long before.
struct FakeProcess {
  std::wstring image;  // the full path QueryFullProcessImageNameW reports
  ULONGLONG listed_from_ms = 0;
  bool created_earlier = false;
};

// One CreateProcessW call.
struct ProcessCall {
  std::wstring application;   // empty when null
  std::wstring command_line;  // empty when null
  bool process_attributes;    // non-null
  bool thread_attributes;
  BOOL inherit_handles;
  DWORD creation_flags;
  bool environment;                               // non-null
  std::optional<std::wstring> current_directory;  // none when null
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
  // The error status of the chain the verification leaves in its state
  // (CERT_TRUST_* flags); its signer has no certificates.
  DWORD chain_error_status = 0;
  BOOL shell_result = TRUE;
  // Put into hProcess by ShellExecuteExW (null: none).
  HANDLE process_handle = nullptr;
  // Run inside the faked calls, e.g. to try to replace the file meanwhile.
  std::function<void(const std::wstring& path)> during_verify;
  std::function<void(const std::wstring& path)> during_start;
  // Added to the attributes GetFileInformationByHandleEx reports
  // (FileAttributeTagInfo), e.g. FILE_ATTRIBUTE_REPARSE_POINT.
  DWORD extra_attributes = 0;
  // The reparse tag GetFileInformationByHandleEx reports with
  // FILE_ATTRIBUTE_REPARSE_POINT in |extra_attributes|; by default a
  // symbolic link's.
  DWORD reparse_tag = IO_REPARSE_TAG_SYMLINK;
  // Whether the file is served by a network redirector: then
  // GetFileInformationByHandleEx(FileRemoteProtocolInfo) succeeds.
  bool remote = false;
  // What GetDriveTypeW reports (0: the real answer), e.g. DRIVE_REMOTE.
  UINT drive_type = 0;
  // What GetFinalPathNameByHandleW reports instead of the real path (empty:
  // the real one).
  std::wstring final_path;
  // What CoCreateInstance of the shell windows (the desktop shell) returns;
  // any other class goes to the real function. On S_OK it hands out the fake
  // shell windows, whose chain of objects leads to the desktop shell's
  // ShellExecute (desktop_shell_calls).
  HRESULT desktop_shell_result = REGDB_E_CLASSNOTREG;
  // What the desktop shell's ShellExecute returns; it succeeds also when
  // nothing is started, as for a declined consent prompt.
  HRESULT desktop_shell_execute_result = S_OK;
  // Run inside the desktop shell's ShellExecute, on the thread that calls it
  // (e.g. to hang there, as a hung shell would).
  std::function<void(const std::wstring& path)> during_desktop_shell_start;
  // The processes the tool-help snapshot lists (no others), and what runs
  // whenever the product takes a snapshot.
  std::vector<FakeProcess> processes;
  std::function<void()> during_process_list;
  // Whether GetTickCount64 and Sleep keep fake time: the clock reads 0 and
  // stands still until the desktop shell's ShellExecute (or ShellExecuteExW)
  // has been called;
  // from then on each Sleep moves it on by its length, but really sleeps for
  // a hundredth of it. Otherwise both are the real ones.
  bool fake_clock = false;
  // Whether CreateWindowExW fails (out of memory, say).
  bool fail_window_creation = false;
};

// The state handle the verifying call hands out.
inline HANDLE const kStateHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5eed));

// Handle values the fakes hand out as the started process and its thread,
// and the process id they stand for.
inline HANDLE const kProcessHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7e57));
inline HANDLE const kThreadHandle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7e58));
constexpr DWORD kProcessId = 4242;

// Set by the test while no thread of the product runs in the fakes.
Behaviour& behaviour();

std::vector<TrustCall> trust_calls();
std::vector<ShellCall> shell_calls();
std::vector<OpenCall> open_calls();
std::vector<ProcessCall> process_calls();
// Handles of the fake process and thread that were passed to CloseHandle
// (other handles go to the real CloseHandle and are not recorded).
std::vector<HANDLE> closed_fake_handles();
// How often the desktop shell was asked for.
int desktop_shell_requests();
std::vector<DesktopShellCall> desktop_shell_calls();
// Every CoInitializeEx and CoUninitialize, in order.
std::vector<ComCall> com_calls();
// The process ids passed to AllowSetForegroundWindow.
std::vector<DWORD> foreground_grants();

// Forgets the file opens recorded so far.
void ClearOpenCalls();

// Forgets every recorded call and restores the default behaviour. Only while
// no thread of the product can be in the fakes (see WaitForProductThreads).
void ResetFakes();

// Threads other than the first (the test's own) that came into the fakes:
// the update channel's workers and the desktop shell's calls. Waits up to
// |timeout_ms| for all of them to have ended; false when one is still
// running.
bool WaitForProductThreads(DWORD timeout_ms);

// The fake shell windows handed out by CoCreateInstance (fake_desktop_shell).
void* FakeShellWindows();
// Notes a call of the desktop shell's ShellExecute and runs what the
// behaviour says; its result.
HRESULT RecordDesktopShellCall(DesktopShellCall call);

}  // namespace quorva_testing

#endif  // UPDATE_WINDOWS_TESTING_FAKE_TRUST_AND_SHELL_H_
