// The checks of one installer in the order the update channel makes them,
// on what the Windows side read: which fact is read next, and whether the
// installer is accepted or which line says why not. The Windows side reads
// each fact only when asked for it, so a path that is refused is never
// opened and a file on a network drive never verified.
//
//   InstallerChecks checks(path, InstallerUse::kLaunch, own, accepts_any);
//   while (checks.next() != InstallerChecks::Next::kAccepted &&
//          checks.next() != InstallerChecks::Next::kRefused) {
//     switch (checks.next()) { case InstallerChecks::Next::kOpen: checks.Opened(...); ... }
//     for (const std::string& line : checks.TakeLines()) LogLine(line);
//   }

#ifndef UPDATE_POLICY_INSTALLER_CHECKS_H_
#define UPDATE_POLICY_INSTALLER_CHECKS_H_

#include <optional>
#include <string>
#include <vector>

#include "update_policy/trust_rules.h"

namespace quorva {

// What this program knows of its own publisher.
struct OwnSignature {
  enum class State {
    kUnsigned,    // no embedded signature
    kKnown,       // signed; |pin| holds
    kUnreadable,  // signed, but the signer could not be read this time
  };
  State state = State::kUnreadable;
  PublisherPin pin;
};

// What the system's verification of a file's embedded signature found.
struct SignatureFacts {
  // The verification's answer: 0 when the signature verifies.
  long status = 0;
  // The validated chain's revocation could not be checked to the end.
  bool revocation_unchecked = false;
  // The signer as the validated chain names it; none when it names no
  // organisation or cannot be read.
  std::optional<Signer> signer;
};

// The lines a verified signature gives (the revocation note, the refusal),
// in order, and whether it is accepted: it verifies and, when |pin| is
// given, its signer passes the pin (CheckPublisher).
struct SignatureVerdict {
  bool accepted = false;
  std::vector<std::string> lines;
};
SignatureVerdict CheckSignature(const SignatureFacts& signature, const PublisherPin* pin);

// What an installer is checked for: a verification alone, or a start, which
// also checks its version.
enum class InstallerUse { kVerify, kLaunch };

// The OriginalFilename our setup's version block carries (the packaging
// writes it), which tells it from every other program we sign.
inline constexpr wchar_t kSetupOriginalFilename[] = L"QuorvaAI-Setup.exe";

class InstallerChecks {
 public:
  enum class Next {
    kOpen,         // open path(): Opened
    kResolve,      // the open file's final path: Resolved
    kDriveType,    // the type of drive_root(): DriveTyped
    kSignature,    // verify start_path() through the open file: Verified
    kVersions,     // this program's and start_path()'s product versions: VersionsRead
    kSetupMarker,  // start_path()'s OriginalFilename: SetupMarkerRead
    // The version the installer's own record names as having failed to
    // start and been rolled back (FailedVersion): FailedVersionRead.
    kFailedVersion,
    kAccepted,  // start_path() passed every check
    kRefused,   // refused; TakeLines says why, where there is anything to say
  };

  // |own| is this program's publisher as just read; an unreadable one, or an
  // unsigned one unless |unsigned_accepts_any|, accepts nothing (and the
  // reading said so). |path| is the argument's path, converted.
  InstallerChecks(std::wstring path, InstallerUse use, const OwnSignature& own,
                  bool unsigned_accepts_any);

  Next next() const { return next_; }

  // The path as given (to open).
  const std::wstring& path() const { return path_; }
  // The path to start by, once resolved (InstallerStartPath).
  const std::wstring& start_path() const { return start_path_; }
  // The root of start_path()'s drive.
  const std::wstring& drive_root() const { return drive_root_; }

  // Each only when next() asks for it; anything else is ignored.
  // |refusal|: none when the file was opened and is a regular local file,
  // else why not.
  void Opened(const std::optional<std::string>& refusal);
  // None when the system cannot resolve it.
  void Resolved(const std::optional<std::wstring>& final_path);
  void DriveTyped(bool fixed_or_removable);
  void Verified(const SignatureFacts& signature);
  void VersionsRead(std::optional<ProductVersion> own, std::optional<ProductVersion> installer);
  // The OriginalFilename of the installer's version block; none when it has
  // none. Only our setup (kSetupOriginalFilename) is started by a signed
  // program: not our host, nor our uninstaller, nor anything else we sign.
  void SetupMarkerRead(const std::optional<std::wstring>& original_filename);
  // The record's value as text ("a.b.c.d"); none when it is missing or
  // cannot be read. Exactly the installer's version is refused; anything
  // else, also a value that is not a version, refuses nothing.
  void FailedVersionRead(const std::optional<std::wstring>& recorded);

  // The lines to put on standard error since the last call, in order.
  std::vector<std::string> TakeLines();

 private:
  void Refuse(TrustRule rule, std::string detail);

  std::wstring path_;
  InstallerUse use_;
  OwnSignature own_;
  Next next_ = Next::kOpen;
  std::wstring start_path_;
  std::wstring drive_root_;
  std::optional<ProductVersion> installer_version_;
  std::vector<std::string> lines_;
};

}  // namespace quorva

#endif  // UPDATE_POLICY_INSTALLER_CHECKS_H_
