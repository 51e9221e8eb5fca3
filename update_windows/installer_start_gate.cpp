/*
 * Starts, checks and closing take turns on one mutex.
 */
#include "update_windows/installer_start_gate.h"

namespace quorva {

bool InstallerStartGate::PassIfOpen(const std::function<bool()>& start) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) {
    return false;
  }
  // Still locked here, so |start| must not call this gate's locking methods.
  return start();
}

bool InstallerStartGate::IsOpen() {
  std::lock_guard<std::mutex> hold(mutex_);
  return !closed_;
}

void InstallerStartGate::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  // Final: nothing sets it back.
  closed_ = true;
}

}  // namespace quorva
