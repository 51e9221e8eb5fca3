#include "update_windows/installer_launcher.h"

// clang-format off
#include <windows.h>
#include <exdisp.h>
#include <oleauto.h>
#include <servprov.h>
#include <shellapi.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shlobj.h>
#include <tlhelp32.h>
#include <wrl/client.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/logging.h"
#include "base/process_times.h"
#include "base/unique_resource.h"
#include "update_policy/installer_path.h"

namespace quorva {

namespace {

using Microsoft::WRL::ComPtr;

#if defined(_WIN64)
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "SHELLEXECUTEINFOW");
#endif

// CreateProcessW's error for a program whose manifest asks for elevation
// (older MinGW headers lack the name).
constexpr DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED

// The working folder to pass to a start: null (the host's own) only when
// |folder| is empty, which no resolved start path gives.
const wchar_t* FolderOrNull(const std::wstring& folder) {
  return folder.empty() ? nullptr : folder.c_str();
}

// Creates the installer outside the host's job, so that it keeps running
// when the host exits (the usual update: start the installer, then quit so
// it can replace the program's files). The job allows exactly this
// breakaway, asked for by name; nothing leaves it silently. |error| is
// CreateProcessW's error when it fails.
bool CreateOutsideTheJob(const std::wstring& path, const std::wstring& folder, DWORD* error) {
  std::wstring command_line = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      CREATE_BREAKAWAY_FROM_JOB, nullptr, FolderOrNull(folder), &startup,
                      &process)) {
    *error = GetLastError();
    return false;
  }
  const UniqueHandle process_handle(process.hProcess);
  const UniqueHandle thread_handle(process.hThread);
  AllowSetForegroundWindow(process.dwProcessId);
  return true;
}

// A BSTR and the VARIANTs that carry one, released with them.
struct BstrTraits {
  using Handle = BSTR;
  static bool IsValid(Handle text) { return text != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle text) { SysFreeString(text); }
};
using UniqueBstr = UniqueResource<BstrTraits>;

VARIANT VariantOf(BSTR text) {
  VARIANT variant;
  VariantInit(&variant);
  variant.vt = VT_BSTR;
  variant.bstrVal = text;
  return variant;
}

// What the desktop shell made of a start handed to it.
enum class ShellHandover {
  kPending,   // no answer yet
  kNoShell,   // no desktop shell, or it refused the start
  kAccepted,  // it took the start; whether a process follows is another matter
};

// A start handed to the desktop shell, shared by the thread that makes the
// call and the thread that waits for it. The call's thread owns copies of
// everything it uses, so it may run on after the waiter has given up on it.
struct DesktopShellStart {
  std::wstring path;
  std::wstring folder;
  // A copy of the handle the installer was verified through, closed only
  // once the shell's call has returned: a start that comes after the caller
  // gave up still opens the file that was checked.
  UniqueHandle held_file;
  std::atomic<ShellHandover> handover{ShellHandover::kPending};
};

// A second handle to the open |file|, so that it stays held for as long as a
// start that was handed on may still open it; invalid when it cannot be made.
UniqueHandle HeldCopyOf(HANDLE file) {
  HANDLE copy = nullptr;
  if (file == nullptr || file == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return UniqueHandle();
  }
  return UniqueHandle(copy);
}

// Hands the start to the desktop shell's own process (Explorer), which
// creates the installer as its own child: never a member of the host's job,
// whatever job the host is in, and elevated through the consent prompt when
// the installer asks for it. Accepted when the shell took the request, which
// it also answers when the user then declines the prompt or SmartScreen
// blocks the file. In a COM apartment of the calling thread.
ShellHandover HandToDesktopShell(const std::wstring& path, const std::wstring& folder) {
  ComPtr<IShellWindows> shell_windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_IShellWindows,
                              reinterpret_cast<void**>(shell_windows.GetAddressOf())))) {
    return ShellHandover::kNoShell;
  }
  VARIANT desktop_location;
  VariantInit(&desktop_location);
  desktop_location.vt = VT_I4;
  desktop_location.lVal = CSIDL_DESKTOP;
  VARIANT no_root;
  VariantInit(&no_root);
  long desktop_window = 0;
  ComPtr<IDispatch> desktop;
  if (shell_windows->FindWindowSW(&desktop_location, &no_root, SWC_DESKTOP, &desktop_window,
                                  SWFO_NEEDDISPATCH, desktop.GetAddressOf()) != S_OK ||
      !desktop) {
    return ShellHandover::kNoShell;
  }
  ComPtr<IServiceProvider> services;
  ComPtr<IShellBrowser> browser;
  ComPtr<IShellView> view;
  ComPtr<IDispatch> background;
  ComPtr<IShellFolderViewDual> folder_view;
  ComPtr<IDispatch> application;
  ComPtr<IShellDispatch2> shell;
  if (FAILED(desktop->QueryInterface(IID_IServiceProvider,
                                     reinterpret_cast<void**>(services.GetAddressOf()))) ||
      FAILED(services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser,
                                    reinterpret_cast<void**>(browser.GetAddressOf()))) ||
      FAILED(browser->QueryActiveShellView(view.GetAddressOf())) || !view ||
      FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch,
                                 reinterpret_cast<void**>(background.GetAddressOf()))) ||
      FAILED(background->QueryInterface(IID_IShellFolderViewDual,
                                        reinterpret_cast<void**>(folder_view.GetAddressOf()))) ||
      FAILED(folder_view->get_Application(application.GetAddressOf())) || !application ||
      FAILED(application->QueryInterface(IID_IShellDispatch2,
                                         reinterpret_cast<void**>(shell.GetAddressOf())))) {
    return ShellHandover::kNoShell;
  }
  // The shell's process may bring the installer (or its prompt) to the front.
  CoAllowSetForegroundWindow(shell.Get(), nullptr);

  const UniqueBstr file(SysAllocString(path.c_str()));
  const UniqueBstr directory(SysAllocString(folder.c_str()));
  const UniqueBstr operation(SysAllocString(L"open"));
  if (!file.is_valid() || !directory.is_valid() || !operation.is_valid()) {
    return ShellHandover::kNoShell;
  }
  VARIANT no_arguments;
  VariantInit(&no_arguments);
  VARIANT show;
  VariantInit(&show);
  show.vt = VT_I4;
  show.lVal = SW_SHOWNORMAL;
  return SUCCEEDED(shell->ShellExecute(file.get(), no_arguments, VariantOf(directory.get()),
                                       VariantOf(operation.get()), show))
             ? ShellHandover::kAccepted
             : ShellHandover::kNoShell;
}

// The thread of one desktop-shell start: a COM apartment of its own for the
// call, left again once it returns. |parameter| is a heap-allocated share of
// the start, which the thread takes over.
DWORD WINAPI RunDesktopShellStart(void* parameter) {
  const std::unique_ptr<std::shared_ptr<DesktopShellStart>> owned(
      static_cast<std::shared_ptr<DesktopShellStart>*>(parameter));
  const std::shared_ptr<DesktopShellStart> start = *owned;
  ShellHandover handover = ShellHandover::kNoShell;
  if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {
    handover = HandToDesktopShell(start->path, start->folder);
    CoUninitialize();
  }
  start->handover = handover;
  start->held_file.reset();  // the call has returned: nothing opens the file from here on
  return 0;
}

// The path without a "\\?\" prefix, as the system reports process images.
std::wstring_view WithoutLongPathPrefix(std::wstring_view path) {
  constexpr std::wstring_view kPrefix = L"\\\\?\\";
  return path.substr(0, kPrefix.size()) == kPrefix ? path.substr(kPrefix.size()) : path;
}

bool EqualPaths(std::wstring_view a, std::wstring_view b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether a process whose image is the file at |path| was created at or
// after |since|: a process already running from that file is not the start
// being looked for.
bool ProcessOfImageStartedSince(const std::wstring& path, const FILETIME& since) {
  const std::wstring_view image = WithoutLongPathPrefix(path);
  const std::wstring_view name = image.substr(image.rfind(L'\\') + 1);
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.is_valid()) {
    return false;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (!EqualPaths(entry.szExeFile, name)) {
      continue;
    }
    // Limited information is granted also for an elevated process.
    const UniqueHandle process(
        OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    std::wstring process_image(32768, L'\0');
    DWORD size = static_cast<DWORD>(process_image.size());
    if (process.is_valid() &&
        QueryFullProcessImageNameW(process.get(), 0, process_image.data(), &size) &&
        EqualPaths(WithoutLongPathPrefix(std::wstring_view(process_image.data(), size)), image)) {
      const std::optional<uint64_t> created = CreationTicksOf(process.get());
      if (created && *created >= TicksOf(since)) {
        return true;
      }
    }
  }
  return false;
}

// How long a start through the desktop shell may take to show its process:
// the time a person takes to answer the consent prompt.
constexpr ULONGLONG kDesktopShellStartBoundMs = 120000;
// How often the processes are looked at meanwhile.
constexpr DWORD kProcessLookIntervalMs = 100;

// The outcome of a start through the desktop shell.
enum class DesktopShellOutcome { kStarted, kNotStarted, kNoShell };

// Starts the installer through the desktop shell and waits for its process
// to be seen, at most kDesktopShellStartBoundMs. The shell call runs on a
// thread of its own, so the caller has no COM apartment of its own and a
// hung shell holds it only for the bound; that thread is then left to
// itself. The caller keeps the verified file open meanwhile, so that what
// the shell opens by name is still that file. Started once the process is
// seen, even before the shell's call returns; no shell when there is none
// or it refused the start; otherwise (declined, blocked, hung, too slow, or
// |gate| closed meanwhile) not started.
DesktopShellOutcome StartThroughDesktopShell(const std::wstring& path, const std::wstring& folder,
                                             HANDLE file, InstallerStartGate& gate) {
  FILETIME since{};
  GetSystemTimeAsFileTime(&since);
  auto start = std::make_shared<DesktopShellStart>();
  start->path = path;
  start->folder = folder;
  start->held_file = HeldCopyOf(file);
  if (!start->held_file.is_valid()) {
    LogLine(
        "Update channel: the installer cannot be held open for the desktop shell's start; "
        "it is not started.");
    return DesktopShellOutcome::kNotStarted;
  }
  auto* share = new std::shared_ptr<DesktopShellStart>(start);
  const UniqueHandle thread(CreateThread(nullptr, 0, RunDesktopShellStart, share, 0, nullptr));
  if (!thread.is_valid()) {
    delete share;
    return DesktopShellOutcome::kNoShell;
  }
  const ULONGLONG deadline = GetTickCount64() + kDesktopShellStartBoundMs;
  for (;;) {
    if (ProcessOfImageStartedSince(path, since)) {
      return DesktopShellOutcome::kStarted;
    }
    const ShellHandover handover = start->handover;
    if (handover == ShellHandover::kNoShell) {
      return DesktopShellOutcome::kNoShell;
    }
    if (!gate.IsOpen()) {
      return DesktopShellOutcome::kNotStarted;  // the answer would go nowhere
    }
    if (GetTickCount64() >= deadline) {
      LogLine(handover == ShellHandover::kPending
                  ? "Update channel: the desktop shell did not answer within 120 s; the "
                    "installer is taken as not started."
                  : "Update channel: the desktop shell took the installer, but no process "
                    "of it started within 120 s (declined, blocked or not answered); it is "
                    "taken as not started.");
      return DesktopShellOutcome::kNotStarted;
    }
    Sleep(kProcessLookIntervalMs);
  }
}

// Opens the installer through the shell in this process, for the consent
// prompt that an installer asking for elevation needs: owned by |owner| so
// that it comes up in front of the host's window, and synchronous, without
// any error box of the shell's own.
bool StartThroughShell(const std::wstring& path, const std::wstring& folder, HWND owner) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.hwnd = owner;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.lpDirectory = FolderOrNull(folder);
  info.nShow = SW_SHOWNORMAL;
  const bool started = ShellExecuteExW(&info) == TRUE;
  const UniqueHandle process_handle(info.hProcess);
  if (started && process_handle.is_valid()) {
    AllowSetForegroundWindow(GetProcessId(process_handle.get()));
  }
  return started;
}

// A start through the shell in this process, shared by the thread that makes
// the call and the thread that waits for it, as DesktopShellStart.
struct OwnShellStart {
  std::wstring path;
  std::wstring folder;
  HWND owner = nullptr;
  UniqueHandle held_file;       // as DesktopShellStart's
  std::atomic<int> outcome{0};  // 0: pending, 1: started, 2: not started
};

DWORD WINAPI RunOwnShellStart(void* parameter) {
  const std::unique_ptr<std::shared_ptr<OwnShellStart>> owned(
      static_cast<std::shared_ptr<OwnShellStart>*>(parameter));
  const std::shared_ptr<OwnShellStart> start = *owned;
  start->outcome = StartThroughShell(start->path, start->folder, start->owner) ? 1 : 2;
  start->held_file.reset();
  return 0;
}

// StartThroughShell on a thread of its own, waited for at most
// kDesktopShellStartBoundMs like the desktop shell's start: a consent prompt
// answered later, or a shell that hangs, is taken as not started, and the
// file stays held until the call has returned.
bool StartThroughShellBounded(const std::wstring& path, const std::wstring& folder, HANDLE file,
                              InstallerStartGate& gate) {
  auto start = std::make_shared<OwnShellStart>();
  start->path = path;
  start->folder = folder;
  start->owner = gate.owner_window();
  start->held_file = HeldCopyOf(file);
  if (!start->held_file.is_valid()) {
    LogLine(
        "Update channel: the installer cannot be held open for the shell's start; it is not "
        "started.");
    return false;
  }
  auto* share = new std::shared_ptr<OwnShellStart>(start);
  const UniqueHandle thread(CreateThread(nullptr, 0, RunOwnShellStart, share, 0, nullptr));
  if (!thread.is_valid()) {
    delete share;
    return false;
  }
  const ULONGLONG deadline = GetTickCount64() + kDesktopShellStartBoundMs;
  for (;;) {
    const int outcome = start->outcome;
    if (outcome != 0) {
      return outcome == 1;
    }
    if (!gate.IsOpen()) {
      return false;  // the answer would go nowhere
    }
    if (GetTickCount64() >= deadline) {
      LogLine(
          "Update channel: the shell did not return from the installer's start within 120 s; "
          "it is taken as not started.");
      return false;
    }
    Sleep(kProcessLookIntervalMs);
  }
}

}  // namespace

bool StartInstaller(const std::wstring& path, HANDLE file, InstallerStartGate& gate) {
  const std::wstring folder = InstallerFolder(path);
  DWORD error = ERROR_SUCCESS;
  if (gate.PassIfOpen([&] { return CreateOutsideTheJob(path, folder, &error); })) {
    return true;
  }
  // Refused by the job (breakaway not allowed by an outer job) or in need of
  // elevation; anything else, a closed gate among it, ends here.
  if (error != kElevationRequired && error != ERROR_ACCESS_DENIED) {
    return false;
  }
  if (!gate.IsOpen()) {
    return false;
  }
  switch (StartThroughDesktopShell(path, folder, file, gate)) {
    case DesktopShellOutcome::kStarted:
      return true;
    case DesktopShellOutcome::kNotStarted:
      return false;
    case DesktopShellOutcome::kNoShell:
      break;
  }
  // No desktop shell to hand it to. Started from here, an installer that
  // the job would hold would die with the host; one that needs elevation is
  // created by the system and started in this process's stead.
  if (error != kElevationRequired || !gate.IsOpen()) {
    return false;
  }
  return StartThroughShellBounded(path, folder, file, gate);
}

}  // namespace quorva
