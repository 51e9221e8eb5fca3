// Reading an installer file for the update policy: the system's verdict on
// its embedded Authenticode signature with the signer of the chain that
// verdict validated, and the product versions of version blocks.

#ifndef UPDATE_WINDOWS_TRUST_VERIFICATION_H_
#define UPDATE_WINDOWS_TRUST_VERIFICATION_H_

#include <windows.h>

#include <optional>
#include <string>

#include "update_policy/installer_checks.h"
#include "update_policy/trust_rules.h"

namespace quorva {

// The system's trust verification (generic verify action, revocation
// checked over the whole chain with the platform's default policy, no user
// interface) of the Authenticode signature embedded in the file at |path|,
// read through |file|, an open handle to that same file (borrowed), and the
// signer of the chain it validated (never the certificates the file merely
// carries). CheckSignature decides on it.
SignatureFacts VerifySignature(const std::wstring& path, HANDLE file);

// The product version in the fixed part of the language-neutral version
// block of the file at |path|; none when it has no readable version block.
std::optional<ProductVersion> ProductVersionOfFile(const std::wstring& path);

// The OriginalFilename in the string table of the language-neutral version
// block of the file at |path|, in the first language its translation list
// names that has one; none when there is none.
std::optional<std::wstring> OriginalFilenameOfFile(const std::wstring& path);

// The product version of this program, read from its own loaded image.
std::optional<ProductVersion> OwnProductVersion();

}  // namespace quorva

#endif  // UPDATE_WINDOWS_TRUST_VERIFICATION_H_
