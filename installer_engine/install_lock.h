// One installer or uninstaller run at a time: "<folder>.lock" beside the
// install folder, opened without sharing and deleted when closed (by the
// system too, when the run is killed), held for the whole run.

#ifndef INSTALLER_ENGINE_INSTALL_LOCK_H_
#define INSTALLER_ENGINE_INSTALL_LOCK_H_

#include <windows.h>

#include <string>

#include "base/unique_resource.h"
#include "installer_engine/run_context.h"

namespace quorva {

// One attempt: the lock's handle, or the error that kept it closed
// (ERROR_SHARING_VIOLATION: another run holds it).
struct LockAttempt {
  UniqueFileHandle lock;
  DWORD error = ERROR_SUCCESS;
};
LockAttempt TryOpenLock(const std::wstring& lock_path);

struct LockResult {
  Outcome outcome = Outcome::kFailed;  // kDone, kBusy (another run kept it), kFailed
  UniqueFileHandle lock;               // kDone: held
  DWORD error = ERROR_SUCCESS;         // kBusy, kFailed: the last error
};

// Takes the lock at |lock_path|, making the folder it lies in. While another
// run holds it, waits up to |seconds| (0: one look), saying so once; any
// other error ends at once.
LockResult TakeLock(const std::wstring& lock_path, int seconds, const RunContext& run);

}  // namespace quorva

#endif  // INSTALLER_ENGINE_INSTALL_LOCK_H_
