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
//   ui_probe wait-exit PID MILLISECONDS
//                     waits up to MILLISECONDS for process PID to end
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
//
// WINDOW is the handle as a decimal number. Exit code 0 on success; 1 on a
// usage error; 3 when the (first) process is still running at the deadline;
// 4 when WINDOW is no window (any more).

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <utility>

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
      "ui_probe wait-exit PID MILLISECONDS | "
      "ui_probe outlives FIRST-PID PID MILLISECONDS READY-FILE | ui_probe processes FOLDER | "
      "ui_probe answer CAPTION BUTTON [GO-FILE]\n");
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

int WaitForExit(DWORD process_id, DWORD milliseconds) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, process_id);
  if (process == nullptr) {
    // No such process: it has ended (and its id is not in use again).
    return 0;
  }
  const DWORD waited = ::WaitForSingleObject(process, milliseconds);
  ::CloseHandle(process);
  return waited == WAIT_OBJECT_0 ? 0 : kStillRunning;
}

bool Runs(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT; }

int Outlives(DWORD first_id, DWORD process_id, DWORD milliseconds, const wchar_t* ready_file) {
  base::UniqueHandle first(::OpenProcess(SYNCHRONIZE, FALSE, first_id));
  base::UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, process_id));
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

int ListProcesses(const wchar_t* folder) {
  std::wstring prefix = Lower(folder);
  if (!prefix.empty() && prefix.back() != L'\\') {
    prefix += L'\\';
  }
  HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "no process snapshot: error %lu\n", ::GetLastError());
    return 1;
  }
  PROCESSENTRY32W entry = {};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry)) {
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
    if (process == nullptr) {
      continue;
    }
    wchar_t path[4096];
    DWORD size = static_cast<DWORD>(sizeof(path) / sizeof(path[0]));
    if (::QueryFullProcessImageNameW(process, 0, path, &size) &&
        Lower(path).compare(0, prefix.size(), prefix) == 0) {
      std::printf("%lu %ls\n", entry.th32ProcessID, path);
    }
    ::CloseHandle(process);
  }
  ::CloseHandle(snapshot);
  std::fflush(stdout);
  return 0;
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
  const base::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, kDesktopHoldEvent));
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
  if (!base::UniqueHandle(::CreateFileW(ready_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr))) {
    return 1;
  }
  return ::WaitForSingleObject(release.get(), INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
}

int ReleaseDesktop() {
  const base::UniqueHandle release(::OpenEventW(EVENT_MODIFY_STATE, FALSE, kDesktopHoldEvent));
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
  if (argc == 4 && std::wcscmp(argv[1], L"wait-exit") == 0) {
    return WaitForExit(Number(argv[2]), Number(argv[3]));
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
  if ((argc == 4 || argc == 5) && std::wcscmp(argv[1], L"answer") == 0) {
    return AnswerMessageBox(argv[2], static_cast<WORD>(Number(argv[3])),
                            argc == 5 ? argv[4] : nullptr);
  }
  return Usage();
}
