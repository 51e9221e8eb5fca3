/*
 * Stands in for the Windows functions that product code calls, so that a test can script and
 * inspect the start of an installer. Calls arrive through the import pointers at the end, or
 * through functions defined under their system names. Most fakes note what they were given in
 * records(), then answer from behaviour() or pass the call to the real function, which RealImport
 * finds by library and name. A test fills behaviour(), runs the product, reads copies of the
 * records, and waits with WaitForProductThreads before ResetFakes. One fake process list links
 * snapshots, process ids and handles, and a fake clock decides when its entries appear.
 */
#include "update_windows/testing/fake_trust_and_shell.h"

#include <exdisp.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "base/unique_resource.h"
#include "testing/real_import.h"

using quorva_testing::RealImport;

namespace quorva_testing {
namespace {

// What the fakes recorded, under |mutex|.
struct Records {
  // Not recursive: a function holding it must not call Record, CopyOf or another fake that locks
  // it. behaviour() is outside its protection.
  std::mutex mutex;
  std::vector<TrustCall> trust_calls;
  std::vector<ShellCall> shell_calls;
  std::vector<OpenCall> open_calls;
  std::vector<ProcessCall> process_calls;
  // Holds only closes of kProcessHandle and kThreadHandle; handles of listed processes and of
  // snapshots are closed without a trace here.
  std::vector<HANDLE> closed_fake_handles;
  int desktop_shell_requests = 0;
  std::vector<DWORD> foreground_grants;
  std::vector<DesktopShellCall> desktop_shell_calls;
  std::vector<ComCall> com_calls;
  // Kept for the life of the program, across resets.
  std::set<DWORD> product_thread_ids;
  // An open handle keeps the ended thread's object, and with it the thread's id, from being
  // reused, so an id already in product_thread_ids goes on meaning the same thread.
  std::vector<quorva::UniqueHandle> product_threads;
  // The snapshots handed out, each with the processes it lists and how many
  // of them were read.
  std::map<HANDLE, std::pair<std::vector<size_t>, size_t>> snapshots;
  // Goes up by one per snapshot and is not set back by ResetFakes, so a handle kept from before a
  // reset cannot match a newer snapshot.
  uintptr_t next_snapshot = 0x5a00;
};

// A function's static is built on first use, under the language's own guard, so callers need not
// care about the order of static initialisation.
Records& records() {
  static Records instance;
  return instance;
}

// The caller passes only a reference; the elements are read here, under the lock. The copy is
// complete before the lock is released, so later calls by the product do not change what a test
// holds.
template <typename T>
std::vector<T> CopyOf(const std::vector<T>& calls) {
  std::lock_guard<std::mutex> hold(records().mutex);
  return calls;
}

// The record is taken by value, so copying its strings happens before the lock is taken and only
// the move into the list happens under it.
template <typename T>
void Record(std::vector<T>& calls, T call) {
  std::lock_guard<std::mutex> hold(records().mutex);
  calls.push_back(std::move(call));
}

// The thread the test program starts on: the tests' own.
const DWORD test_thread = GetCurrentThreadId();

// Notes the calling thread, unless it is the test's own, as one to wait for
// before the fakes are reset under it.
void NoteProductThread() {
  const DWORD id = GetCurrentThreadId();
  if (id == test_thread) {
    return;
  }
  // The id is inserted first and the handle opened only if it was new, so a thread that calls many
  // fakes has one handle. SYNCHRONIZE is all that waiting on it needs.
  std::lock_guard<std::mutex> hold(records().mutex);
  if (records().product_thread_ids.insert(id).second) {
    records().product_threads.emplace_back(OpenThread(SYNCHRONIZE, FALSE, id));
  }
}

// The real clock. Looked up before main, not on first use: the thread
// library may itself sleep while it guards a first use.
const auto real_get_tick_count_64 =
    RealImport<ULONGLONG(WINAPI*)()>(L"kernel32.dll", "GetTickCount64");
const auto real_sleep = RealImport<void(WINAPI*)(DWORD)>(L"kernel32.dll", "Sleep");

// The fake clock, in milliseconds, and whether the desktop shell's
// ShellExecute (or ShellExecuteExW) was called (the fake clock runs from
// then on, and the processes it starts can be listed).
std::atomic<ULONGLONG> fake_now{0};
std::atomic<bool> desktop_shell_called{false};

}  // namespace

// Handed out by reference and read by the fakes without a lock, so a test has to fill it in while
// no product thread is calling them.
Behaviour& behaviour() {
  static Behaviour instance;
  return instance;
}

std::vector<TrustCall> trust_calls() { return CopyOf(records().trust_calls); }
std::vector<ShellCall> shell_calls() { return CopyOf(records().shell_calls); }
std::vector<OpenCall> open_calls() { return CopyOf(records().open_calls); }
std::vector<ProcessCall> process_calls() { return CopyOf(records().process_calls); }
std::vector<HANDLE> closed_fake_handles() { return CopyOf(records().closed_fake_handles); }
std::vector<DWORD> foreground_grants() { return CopyOf(records().foreground_grants); }

std::vector<DesktopShellCall> desktop_shell_calls() {
  return CopyOf(records().desktop_shell_calls);
}
std::vector<ComCall> com_calls() { return CopyOf(records().com_calls); }

int desktop_shell_requests() {
  std::lock_guard<std::mutex> hold(records().mutex);
  return records().desktop_shell_requests;
}

// Lets a test drop the opens made so far, for example by its own preparation, while the other
// records and the behaviour stay.
void ClearOpenCalls() {
  std::lock_guard<std::mutex> hold(records().mutex);
  records().open_calls.clear();
}

// Must run when no product thread is active, as behaviour() is replaced without a lock. The noted
// threads and the snapshot counter are deliberately left alone.
void ResetFakes() {
  behaviour() = Behaviour{};
  std::lock_guard<std::mutex> hold(records().mutex);
  Records& all = records();
  all.trust_calls.clear();
  all.shell_calls.clear();
  all.open_calls.clear();
  all.process_calls.clear();
  all.closed_fake_handles.clear();
  all.desktop_shell_requests = 0;
  all.foreground_grants.clear();
  all.desktop_shell_calls.clear();
  all.com_calls.clear();
  // A snapshot handle from before the reset is unknown from here on: Process32NextW refuses it,
  // and FakeCloseHandle would hand it to the real CloseHandle.
  all.snapshots.clear();
  fake_now = 0;
  desktop_shell_called = false;
}

// Returns true once every noted thread has ended. The handles are copied under the lock and waited
// for without it, because a product thread may need that same lock to record its last calls and
// finish.
bool WaitForProductThreads(DWORD timeout_ms) {
  std::vector<HANDLE> threads;
  {
    std::lock_guard<std::mutex> hold(records().mutex);
    for (const auto& thread : records().product_threads) {
      threads.push_back(thread.get());
    }
  }
  // The handles stay open: records() keeps them for the life of the program.
  const ULONGLONG deadline = real_get_tick_count_64() + timeout_ms;
  for (HANDLE thread : threads) {
    const ULONGLONG now = real_get_tick_count_64();
    // Past the deadline the wait is 0 ms, which still succeeds for a thread that has already ended
    // and avoids an underflow in the unsigned subtraction.
    const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
    if (WaitForSingleObject(thread, left) != WAIT_OBJECT_0) {
      return false;
    }
  }
  return true;
}

HRESULT RecordDesktopShellCall(DesktopShellCall call) {
  NoteProductThread();
  // Copied because the call is moved into the records on the next line, while the callback further
  // down still needs the name.
  const std::wstring file = call.file;
  Record(records().desktop_shell_calls, std::move(call));
  // Set before the callback runs, so that a process list taken from within it can already show the
  // started processes.
  desktop_shell_called = true;
  if (behaviour().during_desktop_shell_start) {
    behaviour().during_desktop_shell_start(file);
  }
  return behaviour().desktop_shell_execute_result;
}

namespace {

// The record's size as the header used here declares it. A caller's longer record carries one more
// pointer right behind it, which FakeWinVerifyTrust reads into signature_settings.
constexpr size_t kShortRecordSize = sizeof(WINTRUST_DATA);

// The processes: fake ids and handles, one per entry of the behaviour's list.
constexpr uintptr_t kFirstFakeProcess = 0x7100;

// Turns an id or a handle value into an index in behaviour().processes; both use the same numbers.
// With three entries, 0x7100 to 0x7102 give 0 to 2, and 0x7103 gives none, which callers take as a
// sign to use the real function. With an empty list nothing matches.
std::optional<size_t> FakeProcessOf(uintptr_t value) {
  if (value < kFirstFakeProcess || value >= kFirstFakeProcess + behaviour().processes.size()) {
    return std::nullopt;
  }
  return value - kFirstFakeProcess;
}

LONG WINAPI FakeWinVerifyTrust(HWND window, GUID* action, LPVOID data) {
  NoteProductThread();
  auto* record = static_cast<WINTRUST_DATA*>(data);
  TrustCall call{};
  call.window = window;
  call.action = *action;
  // The raw bytes are kept as the caller passed them, before the state handle is written below,
  // and are cut at 128 whatever size the record claims.
  const size_t size = std::min<size_t>(record->cbStruct, 128);
  const auto* bytes = static_cast<const uint8_t*>(data);
  call.data_bytes.assign(bytes, bytes + size);
  std::memcpy(&call.data, record, kShortRecordSize);
  if (size >= kShortRecordSize + sizeof(void*)) {
    std::memcpy(&call.signature_settings, bytes + kShortRecordSize, sizeof(void*));
  }
  call.file_info_present = record->dwUnionChoice == WTD_CHOICE_FILE && record->pFile != nullptr;
  if (call.file_info_present) {
    // This copies the structure but not the path it points to, which belongs to the caller; the
    // path is therefore copied into a string of its own.
    call.file_info = *record->pFile;
    if (record->pFile->pcwszFilePath != nullptr) {
      call.path = record->pFile->pcwszFilePath;
    }
  }
  Record(records().trust_calls, call);

  // The state handle is set whatever the verdict, so a caller can look into the state of a failed
  // verification too. It is the value by which the WTHelper functions below recognise the fake
  // state.
  if (record->dwStateAction == WTD_STATEACTION_VERIFY) {
    record->hWVTStateData = kStateHandle;
    if (behaviour().during_verify) {
      behaviour().during_verify(call.path);
    }
    return behaviour().verify_status;
  }
  // Any other action, such as closing the state, clears the handle and succeeds; verify_status
  // applies to the verifying call only.
  record->hWVTStateData = nullptr;
  return 0;
}

BOOL WINAPI FakeShellExecuteExW(SHELLEXECUTEINFOW* info) {
  NoteProductThread();
  ShellCall call{};
  // Keeps the caller's pointers as they were, which may dangle once the call returns. The three
  // strings are copied separately, and a null one leaves its copy empty or unset, as ShellCall
  // declares it.
  call.info = *info;
  if (info->lpVerb != nullptr) {
    call.verb = info->lpVerb;
  }
  if (info->lpFile != nullptr) {
    call.file = info->lpFile;
  }
  if (info->lpDirectory != nullptr) {
    call.directory = info->lpDirectory;
  }
  Record(records().shell_calls, call);
  desktop_shell_called = true;  // the fake clock runs from a shell's start on
  if (behaviour().during_start) {
    behaviour().during_start(call.file);
  }
  // Filled in even when shell_result reports failure, and after the callback, so a callback can
  // still choose the handle.
  info->hProcess = behaviour().process_handle;
  return behaviour().shell_result;
}

HANDLE WINAPI FakeCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
  NoteProductThread();
  using CreateFileWFunction = decltype(&FakeCreateFileW);
  static const auto real_create_file =
      RealImport<CreateFileWFunction>(L"kernel32.dll", "CreateFileW");
  // The file is really opened; the call is recorded afterwards so that the record includes the
  // resulting handle, INVALID_HANDLE_VALUE where the open failed.
  const HANDLE handle =
      real_create_file(path, access, share, security, disposition, flags, template_file);
  Record(records().open_calls,
         OpenCall{path != nullptr ? path : L"", access, share, flags, handle});
  return handle;
}

BOOL WINAPI FakeGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID information, DWORD size) {
  using Function = decltype(&FakeGetFileInformationByHandleEx);
  static const auto real_function =
      RealImport<Function>(L"kernel32.dll", "GetFileInformationByHandleEx");
  // Makes any file look as if it were on an SMB share. Only the protocol field is written; without
  // the setting, the real function answers for the file as it is.
  if (kind == FileRemoteProtocolInfo && behaviour().remote) {
    auto* remote = static_cast<FILE_REMOTE_PROTOCOL_INFO*>(information);
    remote->Protocol = WNNC_NET_SMB;
    return TRUE;
  }
  const BOOL ok = real_function(file, kind, information, size);
  if (ok && kind == FileAttributeTagInfo && size >= sizeof(FILE_ATTRIBUTE_TAG_INFO)) {
    auto* attributes = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(information);
    // The extra bits are added to the file's real ones: 0x20 (archive) with 0x400 (reparse point)
    // becomes 0x420. The tag is replaced only when the reparse bit was among the extra ones, so a
    // real reparse point otherwise keeps its own.
    attributes->FileAttributes |= behaviour().extra_attributes;
    if ((behaviour().extra_attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      attributes->ReparseTag = behaviour().reparse_tag;
    }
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
  // Follows the system's two meanings of the result: the size needed, terminator included, when
  // the buffer is too small, otherwise the length without it. For a path of 10 characters, a size
  // of 10 returns 11, and a size of 11 copies the path and returns 10.
  if (size <= replacement.size()) {
    return static_cast<DWORD>(replacement.size() + 1);
  }
  std::copy(replacement.begin(), replacement.end(), buffer);
  buffer[replacement.size()] = L'\0';
  return static_cast<DWORD>(replacement.size());
}

UINT WINAPI FakeGetDriveTypeW(LPCWSTR root) {
  // Zero means no override, so DRIVE_UNKNOWN, whose value is 0, cannot be faked this way.
  if (behaviour().drive_type != 0) {
    return behaviour().drive_type;
  }
  static const auto real_function =
      RealImport<decltype(&FakeGetDriveTypeW)>(L"kernel32.dll", "GetDriveTypeW");
  return real_function(root);
}

BOOL WINAPI FakeCreateProcessW(LPCWSTR application, LPWSTR command_line,
                               LPSECURITY_ATTRIBUTES process_attributes,
                               LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                               DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                               LPSTARTUPINFOW startup, LPPROCESS_INFORMATION process) {
  NoteProductThread();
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
  if (current_directory != nullptr) {
    call.current_directory = current_directory;
  }
  call.startup = *startup;
  // Recorded before the outcome is decided, so an attempt that is made to fail is seen by the test
  // as well.
  Record(records().process_calls, call);
  if (behaviour().create_process_error != 0) {
    SetLastError(behaviour().create_process_error);
    return FALSE;
  }
  // Runs only for a start that succeeds, and before the caller gets any handle. No real process is
  // started in either case.
  if (behaviour().during_start) {
    behaviour().during_start(call.application);
  }
  // These handles and the id belong together: FakeCloseHandle records when the two handles are
  // closed, and FakeGetProcessId maps the process handle back to the same id.
  process->hProcess = kProcessHandle;
  process->hThread = kThreadHandle;
  process->dwProcessId = kProcessId;
  process->dwThreadId = 4243;
  return TRUE;
}

// Fake handles are sorted out first, since the real CloseHandle must not be given numbers that the
// system never issued.
BOOL WINAPI FakeCloseHandle(HANDLE handle) {
  if (handle == kProcessHandle || handle == kThreadHandle) {
    Record(records().closed_fake_handles, handle);
    return TRUE;
  }
  if (FakeProcessOf(reinterpret_cast<uintptr_t>(handle))) {
    return TRUE;
  }
  {
    // The lock is confined to this block, so it is not held during the real close. Erasing also
    // forgets the snapshot, so its handle cannot be read after it was closed.
    std::lock_guard<std::mutex> hold(records().mutex);
    if (records().snapshots.erase(handle) != 0) {
      return TRUE;
    }
  }
  using CloseHandleFunction = BOOL(WINAPI*)(HANDLE);
  static const auto real_close_handle =
      RealImport<CloseHandleFunction>(L"kernel32.dll", "CloseHandle");
  return real_close_handle(handle);
}

DWORD WINAPI FakeGetProcessId(HANDLE process) {
  if (process == kProcessHandle) {
    return kProcessId;
  }
  static const auto real_function =
      RealImport<decltype(&FakeGetProcessId)>(L"kernel32.dll", "GetProcessId");
  return real_function(process);
}

// Grants nothing on the real desktop; the process id is only noted.
BOOL WINAPI FakeAllowSetForegroundWindow(DWORD process_id) {
  Record(records().foreground_grants, process_id);
  return TRUE;
}

HRESULT WINAPI FakeCoCreateInstance(REFCLSID class_id, LPUNKNOWN outer, DWORD context,
                                    REFIID interface_id, LPVOID* object) {
  // Only the shell windows object is replaced; any other class is created for real. The request is
  // counted before the result is chosen, so refused ones count too.
  if (IsEqualCLSID(class_id, CLSID_ShellWindows)) {
    NoteProductThread();
    {
      std::lock_guard<std::mutex> hold(records().mutex);
      ++records().desktop_shell_requests;
    }
    const HRESULT result = behaviour().desktop_shell_result;
    *object = result == S_OK && IsEqualIID(interface_id, IID_IShellWindows) ? FakeShellWindows()
                                                                            : nullptr;
    return result;
  }
  static const auto real_function =
      RealImport<decltype(&FakeCoCreateInstance)>(L"ole32.dll", "CoCreateInstance");
  return real_function(class_id, outer, context, interface_id, object);
}

HWND WINAPI FakeCreateWindowExW(DWORD extended_style, LPCWSTR class_name, LPCWSTR window_name,
                                DWORD style, int x, int y, int width, int height, HWND parent,
                                HMENU menu, HINSTANCE instance, LPVOID parameter) {
  if (behaviour().fail_window_creation) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  static const auto real_function =
      RealImport<decltype(&FakeCreateWindowExW)>(L"user32.dll", "CreateWindowExW");
  return real_function(extended_style, class_name, window_name, style, x, y, width, height, parent,
                       menu, instance, parameter);
}

HRESULT WINAPI FakeCoInitializeEx(LPVOID reserved, DWORD apartment) {
  NoteProductThread();
  // Recorded in order with the thread's id, so a test can match each initialisation with its
  // FakeCoUninitialize. COM is then really initialised, as other classes are created for real.
  Record(records().com_calls, ComCall{GetCurrentThreadId(), true, apartment});
  static const auto real_function =
      RealImport<decltype(&FakeCoInitializeEx)>(L"ole32.dll", "CoInitializeEx");
  return real_function(reserved, apartment);
}

void WINAPI FakeCoUninitialize() {
  Record(records().com_calls, ComCall{GetCurrentThreadId(), false, 0});
  static const auto real_function =
      RealImport<decltype(&FakeCoUninitialize)>(L"ole32.dll", "CoUninitialize");
  real_function();
}

ULONGLONG WINAPI FakeGetTickCount64() {
  // The fake time moves only through FakeSleep, so it stands still however long the product
  // computes or waits by other means.
  return behaviour().fake_clock ? fake_now.load() : real_get_tick_count_64();
}

void WINAPI FakeSleep(DWORD milliseconds) {
  // Before the shell is called, sleeps are real and leave the fake clock at its value.
  if (!behaviour().fake_clock || !desktop_shell_called) {
    real_sleep(milliseconds);
    return;
  }
  fake_now += milliseconds;
  // A hundredth of the time is really slept, to let other threads run: Sleep(500) moves the fake
  // clock by 500 and waits 5 ms. Below 100 ms the division gives 0, which merely yields.
  real_sleep(milliseconds / 100);
}

HANDLE WINAPI FakeOpenProcess(DWORD access, BOOL inherit, DWORD process_id) {
  if (FakeProcessOf(process_id)) {
    // The id itself serves as the handle, so the later queries find the same entry through
    // FakeProcessOf. The requested access is ignored.
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(process_id));
  }
  static const auto real_function =
      RealImport<decltype(&FakeOpenProcess)>(L"kernel32.dll", "OpenProcess");
  return real_function(access, inherit, process_id);
}

BOOL WINAPI FakeQueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD size) {
  const std::optional<size_t> index = FakeProcessOf(reinterpret_cast<uintptr_t>(process));
  if (!index) {
    static const auto real_function = RealImport<decltype(&FakeQueryFullProcessImageNameW)>(
        L"kernel32.dll", "QueryFullProcessImageNameW");
    return real_function(process, flags, name, size);
  }
  const std::wstring& image = behaviour().processes[*index].image;
  // The size counts characters, with the terminator on the way in and without it on the way out:
  // an image path of 20 characters needs at least 21 and leaves 20. On failure the size stays
  // unchanged.
  if (*size <= image.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(image.begin(), image.end(), name);
  name[image.size()] = L'\0';
  *size = static_cast<DWORD>(image.size());
  return TRUE;
}

BOOL WINAPI FakeGetProcessTimes(HANDLE process, LPFILETIME created, LPFILETIME exited,
                                LPFILETIME kernel, LPFILETIME user) {
  const std::optional<size_t> index = FakeProcessOf(reinterpret_cast<uintptr_t>(process));
  if (!index) {
    static const auto real_function =
        RealImport<decltype(&FakeGetProcessTimes)>(L"kernel32.dll", "GetProcessTimes");
    return real_function(process, created, exited, kernel, user);
  }
  // Created just now (when first listed, as far as the product can tell), or
  // in the first second of 1601.
  if (behaviour().processes[*index].created_earlier) {
    *created = FILETIME{1, 0};
  } else {
    // This function is not among the replaced ones, so the creation time comes from the real
    // system clock even while the fake clock is in use.
    GetSystemTimeAsFileTime(created);
  }
  *exited = FILETIME{};
  *kernel = FILETIME{};
  *user = FILETIME{};
  return TRUE;
}

// The provider state behind kStateHandle: one signer without certificates,
// whose chain has the behaviour's error status.
struct FakeProviderState {
  CERT_CHAIN_CONTEXT chain{};
  CRYPT_PROVIDER_SGNR signer{};
  CRYPT_PROVIDER_DATA provider{};
};

// Refilled on each call, so the chain status follows the current behaviour. The object stays at
// one address, which keeps pointers given out earlier valid and lets the signer helper recognise
// it.
FakeProviderState& provider_state() {
  static FakeProviderState state;
  state.chain.cbSize = sizeof(state.chain);
  state.chain.TrustStatus.dwErrorStatus = behaviour().chain_error_status;
  state.signer.cbStruct = sizeof(state.signer);
  state.signer.pChainContext = &state.chain;
  state.provider.cbStruct = sizeof(state.provider);
  state.provider.csSigners = 1;
  state.provider.pasSigners = &state.signer;
  return state;
}

}  // namespace
}  // namespace quorva_testing

// MinGW's tlhelp32.h declares the snapshot functions without dllimport too
// (see WinVerifyTrust below): a snapshot of the fake processes listed at the
// fake clock's time.
extern "C" HANDLE WINAPI CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if ((flags & TH32CS_SNAPPROCESS) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Called before the list is built and without the lock, so the callback may change the processes
  // this snapshot will show, or call other fakes.
  if (quorva_testing::behaviour().during_process_list) {
    quorva_testing::behaviour().during_process_list();
  }
  std::vector<size_t> listed;
  const ULONGLONG now = quorva_testing::FakeGetTickCount64();
  for (size_t i = 0; i < quorva_testing::behaviour().processes.size(); ++i) {
    const quorva_testing::FakeProcess& process = quorva_testing::behaviour().processes[i];
    // Earlier processes are listed from the start, others only after a shell start. On the fake
    // clock their time must have come too: with listed_from_ms at 1500 and sleeps of 500, an entry
    // appears after the third sleep. On the real clock listed_from_ms is ignored.
    if (process.created_earlier ||
        (quorva_testing::desktop_shell_called &&
         (!quorva_testing::behaviour().fake_clock || process.listed_from_ms <= now))) {
      // Stores indices, not copies, so the behaviour's list must not shrink while a snapshot is
      // still being read.
      listed.push_back(i);
    }
  }
  std::lock_guard<std::mutex> hold(quorva_testing::records().mutex);
  const HANDLE snapshot = reinterpret_cast<HANDLE>(quorva_testing::records().next_snapshot++);
  quorva_testing::records().snapshots[snapshot] = {std::move(listed), 0};
  return snapshot;
}

extern "C" BOOL WINAPI Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  std::lock_guard<std::mutex> hold(quorva_testing::records().mutex);
  const auto found = quorva_testing::records().snapshots.find(snapshot);
  // As with the real function, the caller must set dwSize before the call; an unknown or closed
  // snapshot fails in the same way.
  if (found == quorva_testing::records().snapshots.end() || entry->dwSize != sizeof(*entry)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto& [listed, read] = found->second;
  // The end of the list, reached at once for an empty one. The error code tells a caller that this
  // is no failure.
  if (read == listed.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  const size_t index = listed[read++];
  const std::wstring& image = quorva_testing::behaviour().processes[index].image;
  // The part after the last backslash, as the system lists it: for C:\a\b.exe the backslash is at
  // 4 and the name starts at 5. Without a backslash rfind gives npos, and adding 1 wraps to 0,
  // which keeps the whole string.
  const std::wstring name = image.substr(image.rfind(L'\\') + 1);
  *entry = PROCESSENTRY32W{};
  entry->dwSize = sizeof(*entry);
  entry->th32ProcessID = static_cast<DWORD>(quorva_testing::kFirstFakeProcess + index);
  // string::copy writes no terminator; the zeroed entry supplies it, and the limit of MAX_PATH - 1
  // leaves room for it in a long name.
  name.copy(entry->szExeFile, std::min<size_t>(name.size(), MAX_PATH - 1));
  return TRUE;
}

extern "C" BOOL WINAPI Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry) {
  {
    // Rewinds the snapshot so that it can be walked again. The lock is dropped before
    // Process32NextW takes the same mutex, which would otherwise deadlock; an unknown handle is
    // left for that function to refuse.
    std::lock_guard<std::mutex> hold(quorva_testing::records().mutex);
    const auto found = quorva_testing::records().snapshots.find(snapshot);
    if (found != quorva_testing::records().snapshots.end()) {
      found->second.second = 0;
    }
  }
  return Process32NextW(snapshot, entry);
}

// MinGW's wintrust.h declares WinVerifyTrust without dllimport, so callers
// reach it through the import library's thunk rather than through
// __imp_WinVerifyTrust; defining the function itself takes the thunk's place.
extern "C" LONG WINAPI WinVerifyTrust(HWND window, GUID* action, LPVOID data) {
  return quorva_testing::FakeWinVerifyTrust(window, action, data);
}

// The same for the helpers that read the verification's state: the fake
// state for the fake handle, the real helpers otherwise.
extern "C" CRYPT_PROVIDER_DATA* WINAPI WTHelperProvDataFromStateData(HANDLE state) {
  if (state == quorva_testing::kStateHandle) {
    return &quorva_testing::provider_state().provider;
  }
  static const auto real_function = RealImport<decltype(&WTHelperProvDataFromStateData)>(
      L"wintrust.dll", "WTHelperProvDataFromStateData");
  return real_function(state);
}

extern "C" CRYPT_PROVIDER_SGNR* WINAPI WTHelperGetProvSignerFromChain(CRYPT_PROVIDER_DATA* provider,
                                                                      DWORD signer,
                                                                      WINBOOL counter_signer,
                                                                      DWORD counter_signer_index) {
  // Recognised by address, so only the provider data returned for kStateHandle matches. It has a
  // single signer and no counter-signer, so other indices get null, in line with csSigners being
  // 1.
  if (provider == &quorva_testing::provider_state().provider) {
    return signer == 0 && !counter_signer ? &quorva_testing::provider_state().signer : nullptr;
  }
  static const auto real_function = RealImport<decltype(&WTHelperGetProvSignerFromChain)>(
      L"wintrust.dll", "WTHelperGetProvSignerFromChain");
  return real_function(provider, signer, counter_signer, counter_signer_index);
}

extern "C" {
// Calls to functions declared dllimport go through pointers with these names. Defining them here
// makes the linker use them in place of the import library's, so calls throughout the program,
// this code's own included, reach the fakes. A fake must therefore get the real function through
// RealImport; calling it by its plain name would lead back into the fake.
decltype(&quorva_testing::FakeCreateProcessW) __imp_CreateProcessW =
    &quorva_testing::FakeCreateProcessW;
decltype(&quorva_testing::FakeShellExecuteExW) __imp_ShellExecuteExW =
    &quorva_testing::FakeShellExecuteExW;
decltype(&quorva_testing::FakeCloseHandle) __imp_CloseHandle = &quorva_testing::FakeCloseHandle;
decltype(&quorva_testing::FakeCreateFileW) __imp_CreateFileW = &quorva_testing::FakeCreateFileW;
decltype(&quorva_testing::FakeGetFileInformationByHandleEx) __imp_GetFileInformationByHandleEx =
    &quorva_testing::FakeGetFileInformationByHandleEx;
decltype(&quorva_testing::FakeGetFinalPathNameByHandleW) __imp_GetFinalPathNameByHandleW =
    &quorva_testing::FakeGetFinalPathNameByHandleW;
decltype(&quorva_testing::FakeGetDriveTypeW) __imp_GetDriveTypeW =
    &quorva_testing::FakeGetDriveTypeW;
decltype(&quorva_testing::FakeGetProcessId) __imp_GetProcessId = &quorva_testing::FakeGetProcessId;
decltype(&quorva_testing::FakeAllowSetForegroundWindow) __imp_AllowSetForegroundWindow =
    &quorva_testing::FakeAllowSetForegroundWindow;
decltype(&quorva_testing::FakeCoCreateInstance) __imp_CoCreateInstance =
    &quorva_testing::FakeCoCreateInstance;
decltype(&quorva_testing::FakeCoInitializeEx) __imp_CoInitializeEx =
    &quorva_testing::FakeCoInitializeEx;
decltype(&quorva_testing::FakeCoUninitialize) __imp_CoUninitialize =
    &quorva_testing::FakeCoUninitialize;
decltype(&quorva_testing::FakeGetTickCount64) __imp_GetTickCount64 =
    &quorva_testing::FakeGetTickCount64;
decltype(&quorva_testing::FakeSleep) __imp_Sleep = &quorva_testing::FakeSleep;
decltype(&quorva_testing::FakeOpenProcess) __imp_OpenProcess = &quorva_testing::FakeOpenProcess;
decltype(&quorva_testing::FakeQueryFullProcessImageNameW) __imp_QueryFullProcessImageNameW =
    &quorva_testing::FakeQueryFullProcessImageNameW;
decltype(&quorva_testing::FakeGetProcessTimes) __imp_GetProcessTimes =
    &quorva_testing::FakeGetProcessTimes;
decltype(&quorva_testing::FakeCreateWindowExW) __imp_CreateWindowExW =
    &quorva_testing::FakeCreateWindowExW;
}
