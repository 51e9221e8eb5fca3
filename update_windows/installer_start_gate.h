// The way installers are started for one window: while the window lives,
// starts pass and any prompt they raise is owned by it; once it closes, no
// start passes. Whoever starts installers is handed the gate.

#ifndef UPDATE_WINDOWS_INSTALLER_START_GATE_H_
#define UPDATE_WINDOWS_INSTALLER_START_GATE_H_

#include <windows.h>

#include <functional>
#include <mutex>

namespace quorva {

class InstallerStartGate {
 public:
  // |owner_window| owns the prompts of starts through the shell (null: none);
  // borrowed, and only passed on while the gate is open.
  explicit InstallerStartGate(HWND owner_window) : owner_window_(owner_window) {}
  InstallerStartGate(const InstallerStartGate&) = delete;
  InstallerStartGate& operator=(const InstallerStartGate&) = delete;

  // Runs |start| and returns its result while the gate is open; false
  // without running it once the gate is closed. The gate is held for the
  // whole of |start|, so |start| must be short: a process creation, never
  // anything that waits for the user.
  bool PassIfOpen(const std::function<bool()>& start);

  // Whether starts still pass. For a start that cannot be held (one that
  // waits for a consent prompt): checked before it, not across it.
  bool IsOpen();

  HWND owner_window() const { return owner_window_; }

  // No start passes from now on. Waits only for a start under PassIfOpen,
  // so that no process is created once this has returned.
  void Close();

 private:
  const HWND owner_window_;
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace quorva

#endif  // UPDATE_WINDOWS_INSTALLER_START_GATE_H_
