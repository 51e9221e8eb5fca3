// The installed application as a process: whether one of the install
// folder's still runs, starting it, and watching a new version's first
// seconds (its health).

#ifndef INSTALLER_ENGINE_APP_PROCESS_H_
#define INSTALLER_ENGINE_APP_PROCESS_H_

#include <windows.h>

#include <string>

#include "installer_engine/run_context.h"

namespace quorva {

// The class of the application's top-level window.
inline constexpr wchar_t kAppWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// Whether "<folder>\quorva_ai.exe" is running: while a process runs it, the
// file cannot be opened for writing without sharing.
bool AppIsRunning(const std::wstring& folder);

// Waits up to |seconds| for a running quorva_ai.exe of |folder| to exit
// (nothing is ended; a wait says so once): kNotRunning (none ran), kExited
// (one ran and exited), kStillRunning.
Outcome WaitForAppExit(const std::wstring& folder, int seconds, const RunContext& run);

// Starts "<folder>\quorva_ai.exe" with |folder| as its working folder and
// this process's environment, and leaves it; the error when it could not be
// started.
DWORD StartApp(const std::wstring& folder);

struct Health {
  // kHealthy, kEndedBeforeWindow, kNoWindow (ended by the engine),
  // kFailedAfterWindow, kFailed (could not be started).
  Outcome outcome = Outcome::kFailed;
  DWORD exit_code = 0;          // kEndedBeforeWindow, kFailedAfterWindow
  DWORD error = ERROR_SUCCESS;  // kFailed
};

// Starts the new version as StartApp does and watches it: healthy once a
// visible top-level window of kAppWindowClass of that process has shown
// (within |window_seconds|) and, for |watch_seconds| after, it has neither
// crashed nor ended with a failure code; ending with 0 after the window
// showed is a person closing it, healthy too. A process still running when
// it is found unhealthy is ended. The pause point "health" lies between the
// start and the first look for the window.
Health StartAndWatch(const std::wstring& folder, int window_seconds, int watch_seconds,
                     const RunContext& run);

}  // namespace quorva

#endif  // INSTALLER_ENGINE_APP_PROCESS_H_
