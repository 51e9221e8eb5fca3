/*
 * Starts the application from its install folder and judges it by polling. Whether it runs is read
 * from its file, which needs no process id; the watch after a start instead holds the process
 * handle and looks for a visible window of the expected class owned by that process. StartAndWatch
 * goes through two phases, first waiting for the window and then watching from the moment it was
 * seen, and each round checks for an exit before either.
 */
#include "installer_engine/app_process.h"

#include "base/unique_resource.h"
#include "installer_engine/payload_staging.h"

namespace quorva {
namespace {

std::wstring AppPath(const std::wstring& folder) { return folder + L"\\" + kApplicationFile; }

// Starts the application; its process handle, or none (|error| set).
UniqueHandle CreateAppProcess(const std::wstring& folder, DWORD* process_id, DWORD* error) {
  const std::wstring application = AppPath(folder);
  // Quoted so that a folder with spaces stays one argument; CreateProcessW may write to this
  // buffer, so it cannot be a constant.
  std::wstring command_line = L"\"" + application + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder.c_str(), &startup, &process)) {
    *error = GetLastError();
    return UniqueHandle();
  }
  CloseHandle(process.hThread);
  *process_id = process.dwProcessId;
  return UniqueHandle(process.hProcess);
}

struct WindowSearch {
  DWORD process_id;
  bool found;
};

BOOL CALLBACK LookAtWindow(HWND window, LPARAM context) {
  auto* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != search->process_id || !IsWindowVisible(window)) {
    return TRUE;
  }
  wchar_t name[64] = {};
  if (GetClassNameW(window, name, 64) > 0 && wcscmp(name, kAppWindowClass) == 0) {
    search->found = true;
    // Ends the enumeration, which makes EnumWindows return FALSE too, so the caller reads |found|
    // instead of its result.
    return FALSE;
  }
  return TRUE;
}

bool HasVisibleAppWindow(DWORD process_id) {
  WindowSearch search{process_id, false};
  EnumWindows(LookAtWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

}  // namespace

bool AppIsRunning(const std::wstring& folder) {
  UniqueFileHandle file(
      CreateFileW(AppPath(folder).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (file) {
    return false;
  }
  const DWORD error = GetLastError();
  // A missing file or folder means not running; any other failure, such as a sharing violation,
  // counts as running.
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

Outcome WaitForAppExit(const std::wstring& folder, int seconds, const RunContext& run) {
  const ULONGLONG started = GetTickCount64();
  bool ran = false;
  while (AppIsRunning(folder)) {
    if (!ran && seconds > 0) {
      run.Say(L"Waiting for Quorva AI to exit...");
    }
    ran = true;
    // Tested after a look at the file, so with |seconds| 0 a running application gives
    // kStillRunning at once, without a message or a sleep.
    if (GetTickCount64() - started >= static_cast<ULONGLONG>(seconds) * 1000) {
      return Outcome::kStillRunning;
    }
    Sleep(kPollMilliseconds);
  }
  return ran ? Outcome::kExited : Outcome::kNotRunning;
}

DWORD StartApp(const std::wstring& folder) {
  DWORD process_id = 0;
  DWORD error = ERROR_SUCCESS;
  UniqueHandle process = CreateAppProcess(folder, &process_id, &error);
  return process ? ERROR_SUCCESS : error;
}

Health StartAndWatch(const std::wstring& folder, int window_seconds, int watch_seconds,
                     const RunContext& run) {
  Health health;
  DWORD process_id = 0;
  // Holding the handle keeps Windows from reusing the process id, which HasVisibleAppWindow relies
  // on.
  UniqueHandle process = CreateAppProcess(folder, &process_id, &health.error);
  if (!process) {
    health.outcome = Outcome::kFailed;
    return health;
  }
  run.PausePoint("health");

  const ULONGLONG window_limit = static_cast<ULONGLONG>(window_seconds) * 1000;
  const ULONGLONG watch_limit = static_cast<ULONGLONG>(watch_seconds) * 1000;
  const ULONGLONG started = GetTickCount64();
  ULONGLONG shown_at = 0;
  bool shown = false;
  for (;;) {
    if (WaitForSingleObject(process.get(), 0) == WAIT_OBJECT_0) {
      GetExitCodeProcess(process.get(), &health.exit_code);
      if (!shown) {
        health.outcome = Outcome::kEndedBeforeWindow;
      } else {
        // A clean exit after the window showed: a person closed it.
        health.outcome = health.exit_code == 0 ? Outcome::kHealthy : Outcome::kFailedAfterWindow;
      }
      return health;
    }
    const ULONGLONG now = GetTickCount64();
    if (!shown) {
      if (HasVisibleAppWindow(process_id)) {
        shown = true;
        // With a watch of 10 seconds, a window first seen at second 4 gives kHealthy at about
        // second 14.
        shown_at = now;
      } else if (now - started >= window_limit) {
        // A program the loader could not start on Windows waits on its error
        // dialog: ended here, as any version that shows nothing.
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 10'000);
        health.outcome = Outcome::kNoWindow;
        return health;
      }
    } else if (now - shown_at >= watch_limit) {
      health.outcome = Outcome::kHealthy;
      return health;
    }
    // Waits on the process rather than sleeping, so an exit cuts the pause short.
    WaitForSingleObject(process.get(), kPollMilliseconds);
  }
}

}  // namespace quorva
