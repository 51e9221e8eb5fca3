// Starting an installer so that it outlives the host.

#ifndef UPDATE_WINDOWS_INSTALLER_LAUNCHER_H_
#define UPDATE_WINDOWS_INSTALLER_LAUNCHER_H_

#include <windows.h>

#include <string>

#include "update_windows/installer_start_gate.h"

namespace quorva {

// Starts the installer at |path| without arguments, in its own folder
// (InstallerFolder), outside the host's job so that it outlives the host,
// and lets it come to the front. It is created directly while |gate| is
// held. One that needs elevation, or that the job may not let go of (an
// outer job without breakaway), is handed to the desktop shell's own process
// to start, after checking that |gate| is still open but without holding it,
// since that start waits for the consent prompt; failing that, one that
// needs elevation is opened through the shell with the gate's window as
// owner. True when it was started. The desktop shell says it took a start
// also when the user declines the prompt or SmartScreen blocks the file, so
// that start counts only once a process of the file at |path| is seen, within
// 120 s; the shell in this process gets the same bound. |file| is the open
// handle the installer was verified through (borrowed): a start handed to a
// shell holds a copy of it until the shell's call has returned, whenever that
// is, so that whatever the shell opens, also after this answered false, is
// the file that was checked. The installer is not waited for and no handle of
// it is kept. False without starting anything once |gate| is closed.
bool StartInstaller(const std::wstring& path, HANDLE file, InstallerStartGate& gate);

}  // namespace quorva

#endif  // UPDATE_WINDOWS_INSTALLER_LAUNCHER_H_
