// Keeps an installer file from being replaced between its signature check
// and its start.

#ifndef UPDATE_CHANNEL_INSTALLER_FILE_LOCK_H_
#define UPDATE_CHANNEL_INSTALLER_FILE_LOCK_H_

#include <windows.h>

#include <string>

// Opens the file for reading and shares it for reading only, so that while
// the lock is held nobody can write to the file, rename it or delete it; it
// can still be read, verified and executed. Releasing the lock closes the
// handle.
class InstallerFileLock {
 public:
  explicit InstallerFileLock(const std::wstring& path);
  ~InstallerFileLock();

  InstallerFileLock(InstallerFileLock&& other) noexcept;
  InstallerFileLock& operator=(InstallerFileLock&& other) noexcept;
  InstallerFileLock(const InstallerFileLock&) = delete;
  InstallerFileLock& operator=(const InstallerFileLock&) = delete;

  // False when the file could not be opened that way (missing, a directory,
  // already open for writing or deleting elsewhere, access denied).
  bool held() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  void Release();

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

#endif  // UPDATE_CHANNEL_INSTALLER_FILE_LOCK_H_
