// A helper for the end-to-end tests, run under the same Wine prefix as the
// host. It acts on the window and the processes the stand-in's report names
// (first_frame's `window`, spawn's `pid`), never on whatever window of a
// class it finds first, so tests of several hosts can run side by side.
//
//   ui_probe stall WINDOW STOP-FILE [READY-FILE]
//                     every 5 ms, sends WM_NULL to WINDOW with
//                     SendMessageTimeoutW and times the round trip, until
//                     STOP-FILE exists or the window is gone; prints
//                     "longest_ms=<ms> samples=<n>". Writes READY-FILE once
//                     the first answer is in (the host's script can await it).
//   ui_probe close WINDOW
//                     posts WM_CLOSE to WINDOW
//   ui_probe close    posts WM_CLOSE to the host's window found by its class,
//                     waiting up to 60 s for one: only for a host alone in a
//                     Wine prefix of its own (exit code 2 when none appeared)
//   ui_probe outlives FIRST-PID PID MILLISECONDS READY-FILE
//                     opens both processes, which must run (exit 6 when one
//                     does not), and writes READY-FILE; then waits up to
//                     MILLISECONDS for FIRST-PID to end and says whether PID
//                     still runs: prints "running" and ends it (exit 0), or
//                     "ended" (exit 5). The Wine server ends the members of a
//                     kill-on-close job while it ends the job's last owner,
//                     so a process killed with FIRST-PID's job has ended by
//                     the time FIRST-PID is seen to have ended. The test ends
//                     FIRST-PID once READY-FILE is there: both are held open
//                     from before, so an id the Wine server gives out again
//                     once they have ended never names another process here.
//   ui_probe answer CAPTION BUTTON [GO-FILE]
//                     waits up to 60 s for a message box titled CAPTION,
//                     prints its text and presses the button with the id
//                     BUTTON (1 OK, 2 Cancel, 4 Retry), once GO-FILE exists
//                     when given (up to 60 s more); exit code 2 when no box
//                     appeared, 3 when GO-FILE did not
//   ui_probe hold-desktop READY-FILE
//                     connects to the desktop, which has Wine start the
//                     desktop process as a child of this one (outside every
//                     job), writes READY-FILE and keeps the desktop in use
//                     until "ui_probe release-desktop"; exit code 3 when
//                     another holder has it already
//   ui_probe release-desktop
//                     ends a "ui_probe hold-desktop" of this Wine server
//   ui_probe processes FOLDER
//                     prints "<pid> <path>" for each running process whose
//                     program lies in FOLDER (a process just created counts)
//   ui_probe end PID STARTED
//                     ends process PID (TerminateProcess, exit code 1) if it
//                     is the one created at STARTED (FILETIME ticks, as the
//                     stand-in's first_frame gives them) and waits until it
//                     has ended; one already gone is no error. Wine gives an
//                     ended process's id out again at once: without the
//                     creation time, a host that has just ended would have
//                     its id name whatever program another test starts next.
//   ui_probe end-programs PATH
//                     ends every process whose program is PATH or lies in
//                     the folder PATH, waits until each has ended and prints
//                     "<pid> <path>" for each
//   ui_probe crash-when-shown PROGRAM DELAY CODE MILLISECONDS
//                     waits up to MILLISECONDS for a visible window of the
//                     host's class in a process running PROGRAM, then ends
//                     that process DELAY milliseconds later with exit code
//                     CODE (3221225477, 0xC0000005, reads as a crash); only
//                     the first such process. Started before the host, it
//                     counts the delay from the window showing, whatever a
//                     busy machine does to process starts
//   ui_probe wait-gone PATH MILLISECONDS
//                     waits up to MILLISECONDS until no process runs PATH
//                     or a program in the folder PATH (after a kill from
//                     Linux, which the Wine server learns of by itself)
//
// The process waits are on the process handles: once one returns, the Wine
// server has seen the end, and the next program started meets no trace of it.
//
// WINDOW is the handle as a decimal number. Exit code 0 on success; 1 on a
// usage error; 3 when the (first) process is still running at the deadline;
// 4 when WINDOW is no window (any more).

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/process_times.h"
#include "base/unique_resource.h"

namespace {

constexpr int kUsage = 1;
constexpr int kStillRunning = 3;
constexpr int kNoWindow = 4;
constexpr int kEnded = 5;
constexpr int kNotRunning = 6;

int Usage() {
  std::fprintf(
      stderr,
      "usage: ui_probe stall WINDOW STOP-FILE [READY-FILE] | ui_probe close [WINDOW] | "
      "ui_probe outlives FIRST-PID PID MILLISECONDS READY-FILE | ui_probe processes FOLDER | "
      "ui_probe end PID | ui_probe end-programs PATH | ui_probe wait-gone PATH MILLISECONDS | "
      "ui_probe answer CAPTION BUTTON [GO-FILE] | "
      "ui_probe crash-when-shown PROGRAM DELAY CODE MILLISECONDS\n");
  return kUsage;
}

HWND ParseWindow(const wchar_t* text) {
  return reinterpret_cast<HWND>(static_cast<INT_PTR>(_wcstoi64(text, nullptr, 10)));
}

void WriteReadyFile(const wchar_t* path) {
  HANDLE file =
      ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    ::CloseHandle(file);
  }
}

int MeasureStalls(HWND window, const wchar_t* stop_file, const wchar_t* ready_file) {
  if (!::IsWindow(window)) {
    return kNoWindow;
  }
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  double longest_ms = 0;
  long samples = 0;
  while (::IsWindow(window) && ::GetFileAttributesW(stop_file) == INVALID_FILE_ATTRIBUTES) {
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    DWORD_PTR answer = 0;
    ::QueryPerformanceCounter(&before);
    const LRESULT sent = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer);
    ::QueryPerformanceCounter(&after);
    if (sent == 0 && !::IsWindow(window)) {
      break;  // the window went while the message waited
    }
    const double ms =
        1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) / frequency.QuadPart;
    if (ms > longest_ms) {
      longest_ms = ms;
    }
    if (++samples == 1 && ready_file != nullptr) {
      WriteReadyFile(ready_file);
    }
    ::Sleep(5);
  }
  std::printf("longest_ms=%.1f samples=%ld\n", longest_ms, samples);
  std::fflush(stdout);
  return 0;
}

int Close(HWND window) {
  if (::PostMessageW(window, WM_CLOSE, 0, 0)) {
    return 0;
  }
  std::fprintf(stderr, "WM_CLOSE not posted: error %lu\n", ::GetLastError());
  return ::IsWindow(window) ? 1 : kNoWindow;
}

constexpr wchar_t kHostWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";
constexpr int kNoHostWindow = 2;

HWND WaitForHostWindow() {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    HWND window = ::FindWindowW(kHostWindowClass, nullptr);
    if (window != nullptr) {
      return window;
    }
    ::Sleep(10);
  }
  return nullptr;
}

int CloseHostWindow() {
  // A window found just as it goes (a host of an earlier run ending) takes
  // no message: look again for the one that is there.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    HWND window = WaitForHostWindow();
    if (window == nullptr) {
      std::fprintf(stderr, "no host window\n");
      return kNoHostWindow;
    }
    if (::PostMessageW(window, WM_CLOSE, 0, 0)) {
      return 0;
    }
    ::Sleep(10);
  }
  std::fprintf(stderr, "WM_CLOSE not posted: error %lu\n", ::GetLastError());
  return 1;
}

bool Runs(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

int Outlives(DWORD first_id, DWORD process_id, DWORD milliseconds, const wchar_t* ready_file) {
  quorva::UniqueHandle first(::OpenProcess(SYNCHRONIZE, FALSE, first_id));
  quorva::UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process_id));
  for (const auto& [id, opened] :
       {std::make_pair(first_id, first.get()), std::make_pair(process_id, process.get())}) {
    if (opened == nullptr || !Runs(opened)) {
      std::fprintf(stderr, "process %lu does not run\n", id);
      return kNotRunning;
    }
  }
  WriteReadyFile(ready_file);
  if (::WaitForSingleObject(first.get(), milliseconds) != WAIT_OBJECT_0) {
    return kStillRunning;
  }
  const bool running = Runs(process.get());
  std::printf("%s\n", running ? "running" : "ended");
  std::fflush(stdout);
  if (running) {
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), 30000);
  }
  return running ? 0 : kEnded;
}

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(std::towlower(c));
  }
  return text;
}

// A running process whose program is the one asked for (or in the folder).
struct Found {
  DWORD id;
  std::wstring path;
  quorva::UniqueHandle process;
};

// The processes other than this one whose program is `path` or lies in the
// folder `path` (a folder when `as_folder`), opened with `access` (and the
// right to read their program's name). False when no snapshot was taken.
bool FindProcesses(const wchar_t* path, bool as_folder, DWORD access, std::vector<Found>& found) {
  const std::wstring exact = Lower(path);
  std::wstring folder = exact;
  if (!folder.empty() && folder.back() != L'\\') {
    folder += L'\\';
  }
  const quorva::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) {
    std::fprintf(stderr, "no process snapshot: error %lu\n", ::GetLastError());
    return false;
  }
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
       more = ::Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == ::GetCurrentProcessId()) {
      continue;
    }
    quorva::UniqueHandle process(
        ::OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) {
      continue;
    }
    wchar_t name[4096];
    DWORD size = static_cast<DWORD>(sizeof(name) / sizeof(name[0]));
    if (!::QueryFullProcessImageNameW(process.get(), 0, name, &size)) {
      continue;
    }
    const std::wstring lower = Lower(name);
    if ((!as_folder && lower == exact) || lower.compare(0, folder.size(), folder) == 0) {
      found.push_back({entry.th32ProcessID, name, std::move(process)});
    }
  }
  return true;
}

int ListProcesses(const wchar_t* folder) {
  std::vector<Found> found;
  if (!FindProcesses(folder, true, 0, found)) {
    return 1;
  }
  for (const Found& each : found) {
    std::printf("%lu %ls\n", each.id, each.path.c_str());
  }
  std::fflush(stdout);
  return 0;
}

constexpr DWORD kEndWaitMs = 30000;

int EndProcess(DWORD process_id, uint64_t started) {
  const quorva::UniqueHandle process(::OpenProcess(
      SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) {
    return 0;  // gone already
  }
  const std::optional<uint64_t> created = quorva::CreationTicksOf(process.get());
  if (!created) {
    std::fprintf(stderr, "no creation time of process %lu: error %lu\n", process_id,
                 ::GetLastError());
    return 1;
  }
  if (*created != started) {
    return 0;  // gone already: the id names a later process
  }
  ::TerminateProcess(process.get(), 1);
  return ::WaitForSingleObject(process.get(), kEndWaitMs) == WAIT_OBJECT_0 ? 0 : kStillRunning;
}

// The process that runs |program| and shows a visible window of the host's
// class: EnumWindows' callback over a ShownHost.
struct ShownHost {
  const wchar_t* program;
  DWORD process_id = 0;
};

BOOL CALLBACK FindShownHost(HWND window, LPARAM data) {
  auto* found = reinterpret_cast<ShownHost*>(data);
  wchar_t class_name[64] = {};
  if (!::IsWindowVisible(window) || ::GetClassNameW(window, class_name, 64) == 0 ||
      std::wcscmp(class_name, L"FLUTTER_RUNNER_WIN32_WINDOW") != 0) {
    return TRUE;
  }
  DWORD process_id = 0;
  ::GetWindowThreadProcessId(window, &process_id);
  const quorva::UniqueHandle process(
      ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  wchar_t image[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (process && ::QueryFullProcessImageNameW(process.get(), 0, image, &size) &&
      ::CompareStringOrdinal(image, -1, found->program, -1, TRUE) == CSTR_EQUAL) {
    found->process_id = process_id;
    return FALSE;
  }
  return TRUE;
}

int CrashWhenShown(const wchar_t* program, DWORD delay_ms, DWORD exit_code, DWORD timeout_ms) {
  const ULONGLONG deadline = ::GetTickCount64() + timeout_ms;
  do {
    ShownHost found{program};
    ::EnumWindows(FindShownHost, reinterpret_cast<LPARAM>(&found));
    if (found.process_id != 0) {
      // Held from now on: its id cannot name another process by the time
      // the delay is over.
      const quorva::UniqueHandle host(::OpenProcess(PROCESS_TERMINATE, FALSE, found.process_id));
      ::Sleep(delay_ms);
      if (!host || !::TerminateProcess(host.get(), exit_code)) {
        std::fprintf(stderr, "cannot end process %lu: error %lu\n", found.process_id,
                     ::GetLastError());
        return 1;
      }
      return 0;
    }
    ::Sleep(20);
  } while (::GetTickCount64() < deadline);
  std::fprintf(stderr, "no window of %ls shown\n", program);
  return kNoWindow;
}

int EndPrograms(const wchar_t* path) {
  std::vector<Found> found;
  if (!FindProcesses(path, false, SYNCHRONIZE | PROCESS_TERMINATE, found)) {
    return 1;
  }
  int result = 0;
  for (const Found& each : found) {
    ::TerminateProcess(each.process.get(), 1);
  }
  for (const Found& each : found) {
    if (::WaitForSingleObject(each.process.get(), kEndWaitMs) != WAIT_OBJECT_0) {
      std::fprintf(stderr, "process %lu did not end\n", each.id);
      result = kStillRunning;
    }
    std::printf("%lu %ls\n", each.id, each.path.c_str());
  }
  std::fflush(stdout);
  return result;
}

int WaitUntilGone(const wchar_t* path, DWORD milliseconds) {
  const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
  for (;;) {
    std::vector<Found> found;
    if (!FindProcesses(path, false, SYNCHRONIZE, found)) {
      return 1;
    }
    // A process is listed until the Wine server has seen it end.
    if (found.empty()) {
      return 0;
    }
    for (const Found& each : found) {
      const ULONGLONG now = ::GetTickCount64();
      if (now >= deadline ||
          ::WaitForSingleObject(each.process.get(), static_cast<DWORD>(deadline - now)) !=
              WAIT_OBJECT_0) {
        std::fprintf(stderr, "process %lu %ls still runs\n", each.id, each.path.c_str());
        return kStillRunning;
      }
    }
  }
}

int AnswerMessageBox(const wchar_t* caption, WORD button, const wchar_t* go_file) {
  constexpr int kMessageText = 0xFFFF;  // the static control of a message box
  for (int attempt = 0; attempt < 6000; ++attempt) {
    HWND box = ::FindWindowW(L"#32770", caption);
    if (box != nullptr && ::IsWindowVisible(box)) {
      wchar_t text[4096] = L"";
      ::GetDlgItemTextW(box, kMessageText, text, static_cast<int>(sizeof(text) / sizeof(text[0])));
      std::printf("%ls\n", text);
      std::fflush(stdout);
      for (int wait = 0;
           go_file != nullptr && ::GetFileAttributesW(go_file) == INVALID_FILE_ATTRIBUTES; ++wait) {
        if (wait == 6000) return kStillRunning;
        ::Sleep(10);
      }
      return ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0) ? 0 : 1;
    }
    ::Sleep(10);
  }
  std::fprintf(stderr, "no message box\n");
  return kNoHostWindow;
}

// Named in the Wine server's session namespace: one holder per server.
constexpr int kAlreadyHeld = 3;
constexpr wchar_t kDesktopHoldEvent[] = L"Local\\QuorvaE2eDesktopHold";

int HoldDesktop(const wchar_t* ready_file) {
  const quorva::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, kDesktopHoldEvent));
  if (!release) {
    return 1;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    std::fprintf(stderr, "a desktop holder runs already\n");
    return kAlreadyHeld;
  }
  if (::GetDesktopWindow() == nullptr) {
    std::fprintf(stderr, "no desktop window\n");
    return 1;
  }
  // Only its existence says anything: closed at once, not held while waiting.
  if (!quorva::UniqueHandle(::CreateFileW(ready_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr))) {
    return 1;
  }
  return ::WaitForSingleObject(release.get(), INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
}

int ReleaseDesktop() {
  const quorva::UniqueHandle release(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kDesktopHoldEvent));
  return release && ::SetEvent(release.get()) ? 0 : 1;
}

DWORD Number(const wchar_t* text) { return static_cast<DWORD>(std::wcstoul(text, nullptr, 10)); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if ((argc == 4 || argc == 5) && std::wcscmp(argv[1], L"stall") == 0) {
    return MeasureStalls(ParseWindow(argv[2]), argv[3], argc == 5 ? argv[4] : nullptr);
  }
  if (argc == 2 && std::wcscmp(argv[1], L"close") == 0) {
    return CloseHostWindow();
  }
  if (argc == 3 && std::wcscmp(argv[1], L"close") == 0) {
    return Close(ParseWindow(argv[2]));
  }
  if (argc == 6 && std::wcscmp(argv[1], L"outlives") == 0) {
    return Outlives(Number(argv[2]), Number(argv[3]), Number(argv[4]), argv[5]);
  }
  if (argc == 3 && std::wcscmp(argv[1], L"hold-desktop") == 0) {
    return HoldDesktop(argv[2]);
  }
  if (argc == 2 && std::wcscmp(argv[1], L"release-desktop") == 0) {
    return ReleaseDesktop();
  }
  if (argc == 3 && std::wcscmp(argv[1], L"processes") == 0) {
    return ListProcesses(argv[2]);
  }
  if (argc == 4 && std::wcscmp(argv[1], L"end") == 0) {
    return EndProcess(Number(argv[2]), std::wcstoull(argv[3], nullptr, 10));
  }
  if (argc == 6 && std::wcscmp(argv[1], L"crash-when-shown") == 0) {
    return CrashWhenShown(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]));
  }
  if (argc == 3 && std::wcscmp(argv[1], L"end-programs") == 0) {
    return EndPrograms(argv[2]);
  }
  if (argc == 4 && std::wcscmp(argv[1], L"wait-gone") == 0) {
    return WaitUntilGone(argv[2], Number(argv[3]));
  }
  if ((argc == 4 || argc == 5) && std::wcscmp(argv[1], L"answer") == 0) {
    return AnswerMessageBox(argv[2], static_cast<WORD>(Number(argv[3])),
                            argc == 5 ? argv[4] : nullptr);
  }
  return Usage();
}
