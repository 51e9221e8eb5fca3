// Lets the owner of a thread that starts installers stop further starts from
// it, for instance because the window they were asked for is gone.

#ifndef UPDATE_CHANNEL_INSTALLER_START_GATE_H_
#define UPDATE_CHANNEL_INSTALLER_START_GATE_H_

#include <functional>
#include <mutex>

class InstallerStartGate {
 public:
  InstallerStartGate() = default;
  InstallerStartGate(const InstallerStartGate&) = delete;
  InstallerStartGate& operator=(const InstallerStartGate&) = delete;

  // Runs |start| and returns its result while the gate is open; false
  // without running it once the gate is closed. The gate stays held for the
  // whole start.
  bool PassIfOpen(const std::function<bool()>& start);

  // No start passes from now on. Waits for a start already under way, so
  // that nothing starts once this has returned.
  void Close();

  // The gate that StartInstaller goes through on the calling thread; null
  // (the default) for none, so that it always starts.
  static void SetForCurrentThread(InstallerStartGate* gate);
  static InstallerStartGate* ForCurrentThread();

 private:
  std::mutex mutex_;
  bool closed_ = false;
};

#endif  // UPDATE_CHANNEL_INSTALLER_START_GATE_H_
