/*
 * Owns one file handle, with INVALID_HANDLE_VALUE as the empty state that a failed open, a move
 * and Release all leave behind.
 */
#include "update_channel/installer_file_lock.h"

#include <utility>

InstallerFileLock::InstallerFileLock(const std::wstring& path)
    : handle_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}

InstallerFileLock::~InstallerFileLock() { Release(); }

// The emptied source closes nothing when destroyed.
InstallerFileLock::InstallerFileLock(InstallerFileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}

InstallerFileLock& InstallerFileLock::operator=(InstallerFileLock&& other) noexcept {
  // Moving onto itself would otherwise close the handle and lose the lock.
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, INVALID_HANDLE_VALUE);
  }
  return *this;
}

void InstallerFileLock::Release() {
  if (handle_ != INVALID_HANDLE_VALUE) {
    CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
}
