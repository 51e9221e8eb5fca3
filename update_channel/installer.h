// The two operations on an installer file: checking its embedded Authenticode
// signature and starting it through the shell.

#ifndef UPDATE_CHANNEL_INSTALLER_H_
#define UPDATE_CHANNEL_INSTALLER_H_

#include <string>

// True exactly when the system's trust verification (generic verify action,
// revocation checked over the whole chain, no user interface) accepts the
// Authenticode signature embedded in the file at |path|.
bool VerifyEmbeddedSignature(const std::wstring& path);

// Opens the file at |path| with the shell's "open" verb, which starts an
// executable. True when the shell reports success; the started process is not
// waited for and its handle is closed before returning.
bool StartInstaller(const std::wstring& path);

#endif  // UPDATE_CHANNEL_INSTALLER_H_
