/*
 * Serialises starts and closing under one mutex, and keeps a separate gate pointer per thread.
 */
#include "update_channel/installer_start_gate.h"

namespace {

thread_local InstallerStartGate* current_gate = nullptr;

}  // namespace

bool InstallerStartGate::PassIfOpen(const std::function<bool()>& start) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (closed_) {
    return false;
  }
  // Still under the non-recursive mutex, so |start| must not call back into this gate.
  return start();
}

void InstallerStartGate::Close() {
  std::lock_guard<std::mutex> hold(mutex_);
  closed_ = true;
}

// Not owned: clear it before the gate is destroyed.
void InstallerStartGate::SetForCurrentThread(InstallerStartGate* gate) { current_gate = gate; }

InstallerStartGate* InstallerStartGate::ForCurrentThread() { return current_gate; }
