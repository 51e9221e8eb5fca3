// The operations on an installer file: checking its embedded Authenticode
// signature (and who made it) and starting it through the shell.

#ifndef UPDATE_CHANNEL_INSTALLER_H_
#define UPDATE_CHANNEL_INSTALLER_H_

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The encoded (DER) subject name of a certificate: the bytes
// CertCompareCertificateName compares. A renewed certificate of the same
// publisher has the same subject name; another publisher's has not.
using CertificateSubject = std::vector<unsigned char>;

// True exactly when the system's trust verification (generic verify action,
// revocation checked over the whole chain, no user interface) accepts the
// Authenticode signature embedded in the file at |path| and, when |publisher|
// is given, the certificate that made the signature has that subject name.
// |file| is an open handle to that same file, which the verification reads
// instead of opening |path| again (borrowed); null lets it open |path|.
bool VerifyEmbeddedSignature(const std::wstring& path, HANDLE file,
                             const CertificateSubject* publisher);

// The subject name of the certificate that signed the file at |path|, when
// its signature verifies as above; none otherwise.
std::optional<CertificateSubject> VerifiedSigner(const std::wstring& path);

// The publisher of this program: the subject name of the certificate that
// signed quorva_ai.exe itself, or none when it is not signed (a development
// build; a diagnostic line says so once). Checked on first use, from any
// thread, and kept for the life of the process.
const std::optional<CertificateSubject>& OwnPublisher();

// Starts the installer at |path|, without arguments, outside the host's job
// so that it outlives the host; one that needs elevation is opened through
// the shell's "open" verb instead. True when it was started; it is not waited
// for and its handles are closed before returning. False without starting
// anything once the calling thread's InstallerStartGate is closed.
bool StartInstaller(const std::wstring& path);

#endif  // UPDATE_CHANNEL_INSTALLER_H_
