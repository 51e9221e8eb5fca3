/*
 * A file opened without sharing serves as a lock between processes. TryOpenLock makes one attempt;
 * TakeLock makes the parent folder, then repeats the attempt until it succeeds, meets an error
 * other than a sharing violation, or runs out of time. The caller owns the returned handle, and
 * the lock lasts as long as it stays open.
 */
#include "installer_engine/install_lock.h"

#include "installer_engine/folder_operations.h"

namespace quorva {

LockAttempt TryOpenLock(const std::wstring& lock_path) {
  LockAttempt attempt;
  attempt.lock.reset(CreateFileW(lock_path.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN, nullptr));
  if (!attempt.lock) {
    attempt.error = GetLastError();
  }
  return attempt;
}

LockResult TakeLock(const std::wstring& lock_path, int seconds, const RunContext& run) {
  LockResult result;
  if (DWORD error = MakeFolderPath(ParentFolder(lock_path)); error != ERROR_SUCCESS) {
    result.error = error;
    return result;
  }
  const ULONGLONG started = GetTickCount64();
  for (bool said = false;; said = true) {
    LockAttempt attempt = TryOpenLock(lock_path);
    if (attempt.lock) {
      result.outcome = Outcome::kDone;
      result.lock = std::move(attempt.lock);
      return result;
    }
    result.error = attempt.error;
    if (attempt.error != ERROR_SHARING_VIOLATION) {
      return result;  // kFailed
    }
    if (seconds > 0 && !said) {
      run.Say(L"Waiting for another installer of Quorva AI to finish (" + ErrorText(attempt.error) +
              L")...");
    }
    // Checked after the attempt, so 0 seconds still gives one look.
    if (GetTickCount64() - started >= static_cast<ULONGLONG>(seconds) * 1000) {
      result.outcome = Outcome::kBusy;
      return result;
    }
    Sleep(kPollMilliseconds);
  }
}

}  // namespace quorva
