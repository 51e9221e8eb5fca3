// The two operations on an installer file: checking its embedded Authenticode
// signature and starting it through the shell.

#ifndef UPDATE_CHANNEL_INSTALLER_H_
#define UPDATE_CHANNEL_INSTALLER_H_

#include <string>

// True exactly when the system's trust verification (generic verify action,
// revocation checked over the whole chain, no user interface) accepts the
// Authenticode signature embedded in the file at |path|.
bool VerifyEmbeddedSignature(const std::wstring& path);

// Starts the installer at |path|, without arguments, outside the host's job
// so that it outlives the host; one that needs elevation is opened through
// the shell's "open" verb instead. True when it was started; it is not waited
// for and its handles are closed before returning. False without starting
// anything once the calling thread's InstallerStartGate is closed.
bool StartInstaller(const std::wstring& path);

#endif  // UPDATE_CHANNEL_INSTALLER_H_
