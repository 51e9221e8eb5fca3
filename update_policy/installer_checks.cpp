/*
 * Decides, one fact at a time, whether an installer may be used, working on what the caller hands
 * in. next_ names the fact wanted: each method for a fact returns at once unless its turn has
 * come, then either moves next_ on or refuses, and a refusal is final. A verification alone ends
 * after the signature, while a launch goes on to the versions, the setup marker and the failed
 * version. Resolved and VersionsRead store values that later steps use, and lines collect until
 * TakeLines hands them over.
 */
#include "update_policy/installer_checks.h"

#include <cstdint>
#include <cstdio>
#include <utility>

#include "update_policy/installer_path.h"

namespace quorva {

namespace {

// Folds A to Z alone, so the result does not depend on a locale. The lengths are compared first
// because the loop indexes b by the size of a.
bool EqualIgnoringAsciiCase(const std::wstring& a, const std::wstring& b) {
  const auto lower = [](wchar_t unit) {
    return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
  };
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// |name| for a line on standard error: printable ASCII as it is, anything
// else as '?', at most 64 characters.
std::string Printable(const std::wstring& name) {
  std::string text;
  for (size_t i = 0; i < name.size() && i < 64; ++i) {
    text += name[i] >= 0x20 && name[i] < 0x7F ? static_cast<char>(name[i]) : '?';
  }
  return text;
}

}  // namespace

SignatureVerdict CheckSignature(const SignatureFacts& signature, const PublisherPin* pin) {
  SignatureVerdict verdict;
  // A failed verification gives this one line: the function returns before the revocation note and
  // the signer are looked at.
  if (signature.status != 0) {
    char detail[64];
    // The cast makes a negative status print as its bits, such as 0x800B0100. With eight digits
    // the text takes 45 characters, which fits the buffer.
    std::snprintf(detail, sizeof(detail), "the system's verification answered 0x%08lX",
                  static_cast<unsigned long>(signature.status));
    verdict.lines.push_back(RefusalLine({TrustRule::kSignature, detail}));
    return verdict;
  }
  // This is a note and not a refusal, so a refusal by the pin below can follow it as a second
  // line.
  if (signature.revocation_unchecked) {
    verdict.lines.push_back(
        "Update channel: whether the installer's certificates are revoked could not be "
        "checked.");
  }
  // Without a pin a signature that verifies is enough, even when no signer could be read. With
  // one, a missing signer counts as a wrong organisation.
  if (pin != nullptr) {
    const std::optional<Refusal> refusal =
        signature.signer ? CheckPublisher(*pin, *signature.signer)
                         : Refusal{TrustRule::kOrganization, "O"};  // none, or unreadable
    if (refusal) {
      verdict.lines.push_back(RefusalLine(*refusal));
      return verdict;
    }
  }
  verdict.accepted = true;
  return verdict;
}

InstallerChecks::InstallerChecks(std::wstring path, InstallerUse use, const OwnSignature& own,
                                 bool unsigned_accepts_any)
    : path_(std::move(path)), use_(use), own_(own) {
  if (own_.state == OwnSignature::State::kUnreadable ||
      (own_.state == OwnSignature::State::kUnsigned && !unsigned_accepts_any)) {
    next_ = Next::kRefused;  // reading our own publisher said so
  } else if (!IsLocalAbsolutePath(path_)) {
    Refuse(TrustRule::kPath, "not a local absolute path on a drive letter");
  }
}

void InstallerChecks::Opened(const std::optional<std::string>& refusal) {
  if (next_ != Next::kOpen) {
    return;
  }
  if (refusal) {
    Refuse(TrustRule::kPath, *refusal);
  } else {
    next_ = Next::kResolve;
  }
}

void InstallerChecks::Resolved(const std::optional<std::wstring>& final_path) {
  if (next_ != Next::kResolve) {
    return;
  }
  std::optional<std::wstring> start_path =
      final_path ? InstallerStartPath(*final_path) : std::nullopt;
  if (!start_path) {
    Refuse(TrustRule::kPath, "it does not resolve to a local drive path ending in .exe");
    return;
  }
  // Stored before the drive and the signature are checked, so a filled start_path_ does not mean
  // the installer passed; only kAccepted does.
  start_path_ = std::move(*start_path);
  std::optional<std::wstring> root = DriveRootOf(start_path_);
  if (!root) {
    DriveTyped(false);
    return;
  }
  drive_root_ = std::move(*root);
  next_ = Next::kDriveType;
}

void InstallerChecks::DriveTyped(bool fixed_or_removable) {
  // kResolve is let through for the call Resolved makes when the path has no drive root. Without
  // it that refusal would be ignored and next_ would stay at kResolve.
  if (next_ != Next::kDriveType && next_ != Next::kResolve) {
    return;
  }
  if (!fixed_or_removable) {
    Refuse(TrustRule::kPath, "its drive is neither a fixed nor a removable disk");
  } else {
    next_ = Next::kSignature;
  }
}

void InstallerChecks::Verified(const SignatureFacts& signature) {
  if (next_ != Next::kSignature) {
    return;
  }
  // The pin holds only in state kKnown. The other state that gets this far is kUnsigned with the
  // constructor's permission, which takes any signer.
  SignatureVerdict verdict =
      CheckSignature(signature, own_.state == OwnSignature::State::kKnown ? &own_.pin : nullptr);
  for (std::string& line : verdict.lines) {
    lines_.push_back(std::move(line));
  }
  if (!verdict.accepted) {
    // Set directly and not through Refuse, because the verdict has already supplied the line.
    next_ = Next::kRefused;
  } else {
    next_ = use_ == InstallerUse::kLaunch ? Next::kVersions : Next::kAccepted;
  }
}

void InstallerChecks::VersionsRead(std::optional<ProductVersion> own,
                                   std::optional<ProductVersion> installer) {
  if (next_ != Next::kVersions) {
    return;
  }
  // A signed program refuses an installer without a version; a development
  // build, or one without its own, takes it.
  const std::optional<Refusal> refusal =
      CheckVersion(own, installer, own_.state == OwnSignature::State::kKnown);
  if (refusal) {
    Refuse(refusal->rule, refusal->detail);
  } else {
    // Kept for FailedVersionRead. It can be none when CheckVersion let an installer without a
    // version pass, and then no recorded version matches it.
    installer_version_ = installer;
    next_ = Next::kSetupMarker;
  }
}

void InstallerChecks::SetupMarkerRead(const std::optional<std::wstring>& original_filename) {
  if (next_ != Next::kSetupMarker) {
    return;
  }
  // As for the version: a signed program refuses a file that does not say
  // it is our setup; a development build takes any.
  if (own_.state == OwnSignature::State::kKnown &&
      (!original_filename || !EqualIgnoringAsciiCase(*original_filename, kSetupOriginalFilename))) {
    Refuse(TrustRule::kSetup,
           original_filename
               ? "its version block names it " + Printable(*original_filename) + ", not our setup"
               : "its version block does not name it our setup");
    return;
  }
  next_ = Next::kFailedVersion;
}

namespace {

// "a.b.c.d", four decimal numbers up to 65535; none for anything else.
std::optional<ProductVersion> ParseProductVersion(const std::wstring& text) {
  uint16_t parts[4] = {};
  size_t at = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == text.size() || text[at] != L'.') {
        return std::nullopt;
      }
      ++at;
    }
    const size_t start = at;
    uint32_t value = 0;
    // At most five digits are taken, so value stays within 99999 and cannot overflow. 65536 then
    // fails the range test below, and a sixth digit is left over to fail as a missing dot or as
    // trailing text.
    while (at < text.size() && text[at] >= L'0' && text[at] <= L'9' && at - start < 5) {
      value = value * 10 + static_cast<uint32_t>(text[at] - L'0');
      ++at;
    }
    if (at == start || value > 0xFFFF) {
      return std::nullopt;
    }
    parts[part] = static_cast<uint16_t>(value);
  }
  if (at != text.size()) {
    return std::nullopt;
  }
  return MakeProductVersion(parts[0], parts[1], parts[2], parts[3]);
}

}  // namespace

void InstallerChecks::FailedVersionRead(const std::optional<std::wstring>& recorded) {
  if (next_ != Next::kFailedVersion) {
    return;
  }
  const std::optional<ProductVersion> failed =
      recorded ? ParseProductVersion(*recorded) : std::nullopt;
  if (failed && installer_version_ && *failed == *installer_version_) {
    Refuse(TrustRule::kFailedVersion,
           "its " + ProductVersionText(*failed) +
               " did not start after it was last installed and was rolled back");
  } else {
    next_ = Next::kAccepted;
  }
}

std::vector<std::string> InstallerChecks::TakeLines() {
  std::vector<std::string> lines;
  // The swap empties lines_, so a line is handed out once even when the caller takes lines after
  // each step.
  lines.swap(lines_);
  return lines;
}

void InstallerChecks::Refuse(TrustRule rule, std::string detail) {
  lines_.push_back(RefusalLine({rule, std::move(detail)}));
  next_ = Next::kRefused;
}

}  // namespace quorva
