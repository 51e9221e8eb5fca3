// The operations on an installer file: checking its embedded Authenticode
// signature and who made it, reading its version, and starting it so that it
// outlives the host.

#ifndef UPDATE_CHANNEL_INSTALLER_H_
#define UPDATE_CHANNEL_INSTALLER_H_

#include <windows.h>

#include <optional>
#include <string>

#include "update_channel/installer_start_gate.h"
#include "update_channel/publisher_identity.h"

// True exactly when the system's trust verification (generic verify action,
// revocation checked over the whole chain with the platform's default
// policy, no user interface) accepts the Authenticode signature embedded in
// the file at |path| and, when |pin| is given, the signer in the chain that
// verification validated is a publisher |pin| accepts (CheckPublisher). One
// line on standard error names the rule when it is refused. |file| is an open
// handle to that same file, which the verification reads instead of opening
// |path| again (borrowed); null lets it open |path|. A line on standard
// error says so when the chain's revocation could not be checked.
bool VerifyEmbeddedSignature(const std::wstring& path, HANDLE file, const PublisherPin* pin);

// The signer of the file at |path| as the trust verification validated it;
// none when its signature does not verify or names no organisation.
std::optional<Signer> VerifiedSigner(const std::wstring& path, HANDLE file);

// The product version in the fixed part of the language-neutral version
// block of the file at |path|; none when it has no readable version block.
std::optional<ProductVersion> ProductVersionOfFile(const std::wstring& path);

// The same of this program, read from its own loaded image.
std::optional<ProductVersion> OwnProductVersion();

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
// 120 s; the caller keeps the file open until this returns, so that the shell
// opens the file that was checked. The installer is not waited for and no
// handle of it is kept. False without starting anything once |gate| is
// closed.
bool StartInstaller(const std::wstring& path, InstallerStartGate& gate);

#endif  // UPDATE_CHANNEL_INSTALLER_H_
