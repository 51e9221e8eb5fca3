// The order of an installer's checks: what is read at all, in which order,
// and the one line each refusal gives, on facts as the Windows side would
// read them.

#include "update_policy/installer_checks.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorva {

namespace {

using Next = InstallerChecks::Next;

// The characters of the name serve as the bytes of the hash, so equal names give equal keys and
// the cases need no real certificates.
PublicKeyHash CaKey(const std::string& name) { return PublicKeyHash(name.begin(), name.end()); }

const OrganizationAttributes kOurOrganization = {{"2.5.4.6", L"DE"},
                                                 {"2.5.4.10", L"Quorva AI Test"}};
// The publisher that counts as ours throughout: the pin is made from it and the default facts are
// signed by it, so the two match unless a case changes the signer.
const Signer kOurSigner{kOurOrganization, {CaKey("I1"), CaKey("R")}};

OwnSignature Own(OwnSignature::State state) {
  OwnSignature own;
  own.state = state;
  // The pin stays empty in the other states. That is enough, because Verified passes a pin on only
  // in state kKnown.
  if (state == OwnSignature::State::kKnown) {
    own.pin = PinFor(kOurSigner, {});
  }
  return own;
}

// What the system would say at each step.
struct Facts {
  // None means the file was opened. The defaults from here on pass every check, so a case changes
  // just the one fact it is about.
  std::optional<std::string> open_refusal;
  std::optional<std::wstring> final_path = L"\\\\?\\C:\\Downloads\\Setup.exe";
  bool fixed_or_removable = true;
  // In the order of the fields: the status, whether revocation went unchecked, and the signer.
  SignatureFacts signature{0, false, kOurSigner};
  std::optional<ProductVersion> own_version = MakeProductVersion(2, 0, 0, 0);
  // The same as the program's own version, so the default case also shows that installing the same
  // version again is not refused as older.
  std::optional<ProductVersion> installer_version = MakeProductVersion(2, 0, 0, 0);
  // Written out and not taken from kSetupOriginalFilename, so changing that constant alone makes
  // the accepted launches of a signed program fail here.
  std::optional<std::wstring> original_filename = L"QuorvaAI-Setup.exe";
  std::optional<std::wstring> failed_version;  // the installer's record's FailedVersion
};

// What one run leaves behind. asked holds the questions in order without the final kAccepted or
// kRefused, so a refusal in the constructor leaves it empty.
struct Outcome {
  bool accepted = false;
  std::vector<Next> asked;
  std::vector<std::string> lines;
  std::wstring start_path;
};

// Answers every question the checks ask, as the Windows side does.
Outcome RunChecks(const std::wstring& path, InstallerUse use, const OwnSignature& own,
                  bool unsigned_accepts_any, const Facts& facts) {
  InstallerChecks checks(path, use, own, unsigned_accepts_any);
  Outcome outcome;
  // A full launch asks seven questions. The bound of ten ends the loop if a step ever fails to
  // move next() on, and the surplus entries in asked then fail the comparison instead of the test
  // hanging.
  for (int step = 0; step < 10; ++step) {
    const Next next = checks.next();
    if (next == Next::kAccepted || next == Next::kRefused) {
      break;
    }
    // Noted before the answer is given, so the question whose answer leads to a refusal is the
    // last entry.
    outcome.asked.push_back(next);
    switch (next) {
      case Next::kOpen:
        checks.Opened(facts.open_refusal);
        break;
      case Next::kResolve:
        checks.Resolved(facts.final_path);
        break;
      case Next::kDriveType:
        // Holds for every case that gets this far, since their final paths are all on C:. A final
        // path on another drive would need this line changed.
        EXPECT_EQ(checks.drive_root(), L"C:\\");
        checks.DriveTyped(facts.fixed_or_removable);
        break;
      case Next::kSignature:
        checks.Verified(facts.signature);
        break;
      case Next::kVersions:
        checks.VersionsRead(facts.own_version, facts.installer_version);
        break;
      case Next::kSetupMarker:
        checks.SetupMarkerRead(facts.original_filename);
        break;
      case Next::kFailedVersion:
        checks.FailedVersionRead(facts.failed_version);
        break;
      // Not reached, because the two final states have left the loop above.
      default:
        break;
    }
  }
  outcome.accepted = checks.next() == Next::kAccepted;
  // Taken once at the end, so the lines of the whole run arrive together and their order across
  // the steps is compared too.
  outcome.lines = checks.TakeLines();
  outcome.start_path = checks.start_path();
  return outcome;
}

// The start that every refusal line shares. The rule's name and the detail follow, and then a full
// stop that the details in the checks do not carry themselves.
constexpr char kRefusedBy[] = "Update channel: installer refused by the ";

// Runs a table of cases through RunChecks and compares the whole list of questions, not just the
// verdict. A check that moved, or a fact read after a refusal, therefore fails here even when the
// installer is still refused.
TEST(InstallerChecksTest, EachFactIsReadOnlyWhenTheChecksBeforeItPassed) {
  const OwnSignature known = Own(OwnSignature::State::kKnown);
  const OwnSignature unsigned_host = Own(OwnSignature::State::kUnsigned);
  const std::wstring path = L"C:\\Downloads\\Setup.exe";
  // These lists are beginnings of one and the same order. A case refused at a step expects the
  // list that ends with that step, so a new question in the middle has to be added to each list
  // that reaches past it.
  const std::vector<Next> kUpToSetup = {Next::kOpen,      Next::kResolve,  Next::kDriveType,
                                        Next::kSignature, Next::kVersions, Next::kSetupMarker};
  std::vector<Next> kAll = kUpToSetup;
  kAll.push_back(Next::kFailedVersion);
  const std::vector<Next> kUpToVersions = {Next::kOpen, Next::kResolve, Next::kDriveType,
                                           Next::kSignature, Next::kVersions};
  const std::vector<Next> kUpToSignature = {Next::kOpen, Next::kResolve, Next::kDriveType,
                                            Next::kSignature};
  const Facts ok;
  Facts other_ca;
  // The organisation stays ours and only the CA keys differ, so the organisation rule passes and
  // the CA rule has to refuse.
  other_ca.signature.signer = Signer{kOurOrganization, {CaKey("I1'"), CaKey("R'")}};
  Facts no_signer;
  // The status stays 0: the signature verifies, yet nobody is named as its signer.
  no_signer.signature.signer.reset();
  Facts unverified;
  // The value does not fit a positive 32-bit long, so the cast makes it negative. The expected
  // line shows it printed as 0x800B0100 again.
  unverified.signature.status = static_cast<long>(0x800B0100);
  Facts not_opened;
  not_opened.open_refusal = "it cannot be opened for reading alone (error 2)";
  Facts unresolved;
  unresolved.final_path.reset();
  Facts network_share;
  // The extended-length form of a share. It is refused while resolving, so kDriveType must not be
  // asked.
  network_share.final_path = L"\\\\?\\UNC\\server\\share\\Setup.exe";
  Facts network_drive;
  // The path still says C:, as for a share mapped to a letter, so only the type of the drive can
  // refuse it.
  network_drive.fixed_or_removable = false;
  Facts older;
  older.installer_version = MakeProductVersion(1, 9, 0, 0);
  Facts unversioned;
  unversioned.installer_version.reset();
  Facts revocation_unknown;
  revocation_unknown.signature.revocation_unchecked = true;
  Facts failed;
  failed.failed_version = L"2.0.0.0";
  Facts newer_than_failed;
  newer_than_failed.failed_version = L"1.9.0.0";
  Facts failed_unreadable;
  // The first four numbers alone would equal the installer's 2.0.0.0. A parser that ignored the
  // trailing ".1" would refuse here, so the case shows that the whole text has to be a version.
  failed_unreadable.failed_version = L"2.0.0.0.1";
  Facts our_host;
  our_host.original_filename = L"quorva_ai.exe";
  Facts setup_upper_case;
  // Differs from the expected name in the case of its letters alone, which the comparison ignores.
  setup_upper_case.original_filename = L"QUORVAAI-SETUP.EXE";
  Facts no_marker;
  no_marker.original_filename.reset();

  // The first fields after the name are the arguments of RunChecks in order; the last three are
  // the outcome expected from them.
  struct Case {
    const char* name;
    std::wstring path;
    InstallerUse use;
    OwnSignature own;
    bool unsigned_accepts_any;
    Facts facts;
    bool accepted;
    std::vector<Next> asked;
    std::vector<std::string> lines;
  };
  // Several rows use facts that would fail a launch with kVerify, or with an unsigned build, and
  // expect acceptance. They show that the later checks are skipped or relaxed there, so the use
  // and the publisher in a row matter as much as its facts.
  const Case cases[] = {
      {"accepted for a start", path, InstallerUse::kLaunch, known, false, ok, true, kAll, {}},
      {"a verification reads no version",
       path,
       InstallerUse::kVerify,
       known,
       false,
       older,
       true,
       kUpToSignature,
       {}},
      {"our own publisher unreadable: nothing read, nothing said here",
       path,
       InstallerUse::kLaunch,
       Own(OwnSignature::State::kUnreadable),
       false,
       ok,
       false,
       {},
       {}},
      {"an unsigned release accepts nothing",
       path,
       InstallerUse::kVerify,
       unsigned_host,
       false,
       ok,
       false,
       {},
       {}},
      {"an unsigned development build takes any signer, and no version",
       path,
       InstallerUse::kLaunch,
       unsigned_host,
       true,
       other_ca,
       true,
       kAll,
       {}},
      {"... but no failed verification",
       path,
       InstallerUse::kVerify,
       unsigned_host,
       true,
       unverified,
       false,
       kUpToSignature,
       {std::string(kRefusedBy) +
        "signature rule: the system's verification answered 0x800B0100."}},
      {"a UNC path is never opened",
       L"\\\\server\\share\\Setup.exe",
       InstallerUse::kLaunch,
       known,
       false,
       ok,
       false,
       {},
       {std::string(kRefusedBy) + "path rule: not a local absolute path on a drive letter."}},
      {"not opened",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       not_opened,
       false,
       {Next::kOpen},
       {std::string(kRefusedBy) + "path rule: it cannot be opened for reading alone (error 2)."}},
      {"not resolved",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       unresolved,
       false,
       {Next::kOpen, Next::kResolve},
       {std::string(kRefusedBy) +
        "path rule: it does not resolve to a local drive path ending in .exe."}},
      {"resolved to a share: no drive to ask about",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       network_share,
       false,
       {Next::kOpen, Next::kResolve},
       {std::string(kRefusedBy) +
        "path rule: it does not resolve to a local drive path ending in .exe."}},
      {"on a network drive: never verified",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       network_drive,
       false,
       {Next::kOpen, Next::kResolve, Next::kDriveType},
       {std::string(kRefusedBy) + "path rule: its drive is neither a fixed nor a removable disk."}},
      {"under another CA",
       path,
       InstallerUse::kVerify,
       known,
       false,
       other_ca,
       false,
       kUpToSignature,
       {std::string(kRefusedBy) +
        "CA rule: no CA certificate above its signing certificate is one of ours."}},
      {"a signer naming no organisation",
       path,
       InstallerUse::kVerify,
       known,
       false,
       no_signer,
       false,
       kUpToSignature,
       {std::string(kRefusedBy) + "organisation rule: its O differs from ours."}},
      {"older",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       older,
       false,
       kUpToVersions,
       {std::string(kRefusedBy) +
        "version rule: the installer's 1.9.0.0 is older than this program's 2.0.0.0."}},
      {"no version, to a signed program",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       unversioned,
       false,
       kUpToVersions,
       {std::string(kRefusedBy) + "version rule: the installer has no readable version block."}},
      {"our own host, to a signed program",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       our_host,
       false,
       kUpToSetup,
       {std::string(kRefusedBy) +
        "setup rule: its version block names it quorva_ai.exe, not our setup."}},
      {"no setup marker, to a signed program",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       no_marker,
       false,
       kUpToSetup,
       {std::string(kRefusedBy) + "setup rule: its version block does not name it our setup."}},
      {"the marker in another case",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       setup_upper_case,
       true,
       kAll,
       {}},
      {"a development build takes a program without the marker",
       path,
       InstallerUse::kLaunch,
       unsigned_host,
       true,
       our_host,
       true,
       kAll,
       {}},
      // The installer's record names the version that failed to start, so
      // that it is not started again; a newer one goes through.
      {"the version that failed to start",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       failed,
       false,
       kAll,
       {std::string(kRefusedBy) + "failed-version rule: its 2.0.0.0 did not start after it "
                                  "was last installed and was rolled back."}},
      {"newer than the one that failed",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       newer_than_failed,
       true,
       kAll,
       {}},
      {"a failed version that is no version refuses nothing",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       failed_unreadable,
       true,
       kAll,
       {}},
      {"a verification reads no record",
       path,
       InstallerUse::kVerify,
       known,
       false,
       failed,
       true,
       kUpToSignature,
       {}},
      {"revocation unknown is said, and accepted",
       path,
       InstallerUse::kLaunch,
       known,
       false,
       revocation_unknown,
       true,
       kAll,
       {"Update channel: whether the installer's certificates are revoked could not be "
        "checked."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = RunChecks(c.path, c.use, c.own, c.unsigned_accepts_any, c.facts);
    EXPECT_EQ(outcome.accepted, c.accepted);
    EXPECT_EQ(outcome.asked, c.asked);
    // Compared as a whole, so an accepted installer that gives an unexpected line fails as well.
    EXPECT_EQ(outcome.lines, c.lines);
    // Checked for accepted runs only: a refused one may have an empty start path or one already
    // resolved, depending on the step that refused it.
    if (c.accepted) {
      EXPECT_EQ(outcome.start_path, L"C:\\Downloads\\Setup.exe");  // the plain form
    }
  }
}

// Feeds answers that would pass in their own turn while the checks still wait for kOpen. If one
// were taken, the steps before it would be skipped.
TEST(InstallerChecksTest, AFactGivenOutOfTurnChangesNothing) {
  InstallerChecks checks(L"C:\\Setup.exe", InstallerUse::kLaunch, Own(OwnSignature::State::kKnown),
                         false);
  checks.Verified(SignatureFacts{0, false, kOurSigner});
  checks.VersionsRead(MakeProductVersion(1, 0, 0, 0), MakeProductVersion(2, 0, 0, 0));
  checks.DriveTyped(true);
  // Still the first question, and no line either: an ignored fact is not reported as a refusal.
  EXPECT_EQ(checks.next(), Next::kOpen);
  EXPECT_TRUE(checks.TakeLines().empty());
}

// Calls CheckSignature without an InstallerChecks around it, so its verdict must not depend on a
// path or on earlier steps.
TEST(InstallerChecksTest, ASignatureIsCheckedAloneAsTheReleaseCheckDoes) {
  const PublisherPin pin = PinFor(kOurSigner, {});
  EXPECT_TRUE(CheckSignature(SignatureFacts{0, false, kOurSigner}, &pin).accepted);
  // No signer and no pin: the status of 0 decides alone. With the pin of the line above, the same
  // facts would be refused.
  EXPECT_TRUE(CheckSignature(SignatureFacts{0, false, std::nullopt}, nullptr).accepted);
  // Revocation is marked unchecked here as well. The single line expected below shows that a
  // failed verification returns before that note is added.
  const SignatureVerdict tampered =
      CheckSignature(SignatureFacts{static_cast<long>(0x80096010), true, kOurSigner}, &pin);
  EXPECT_FALSE(tampered.accepted);
  EXPECT_EQ(tampered.lines,
            std::vector<std::string>{std::string(kRefusedBy) +
                                     "signature rule: the system's verification answered "
                                     "0x80096010."});
}

}  // namespace

}  // namespace quorva
