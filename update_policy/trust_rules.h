// Whom an installer is accepted from, and which versions: the update
// channel's trust rules on plain data, free of system calls, so that they
// build and are tested (and fuzzed) on every platform. The Windows side only
// reads certificates and version blocks into these types.
//
// The publisher pin follows the CA hierarchy, not one certificate. An
// installer's publisher is accepted when some CA certificate above its
// signing certificate (issuing CA, policy CA, root) has the same public key
// as some CA certificate on our own signer's path, or as a CA approved in
// advance, and the organisation matches. Both paths end at their first
// self-signed certificate: a root that another CA cross-signed is not
// followed to that CA. Where the only key in common is a root's, the
// installer's CA directly below that root must name an organisation (O)
// that a CA of ours names: a foreign CA that our root cross-signed carries
// our root's key above it, but not our CA company's name. CAs issue from sibling issuing CAs
// under one policy CA and root from one build to the next and replace their
// issuing CAs every few years; a pin on the issuing CA alone would strand
// every installed host at such a change. A CA validates an organisation
// before it issues a certificate naming it, so another organisation cannot
// get our names under our hierarchy, and our names under any other
// hierarchy carry other CA keys.
//
//   PublisherPin pin = PinFor(own_signer, also_trusted_cas);
//   if (std::optional<Refusal> refusal = CheckPublisher(pin, installer_signer)) {
//     LogLine(RefusalLine(*refusal));
//   }
//
// Organisations compare as decoded text, so a renewal that re-encodes the
// names (PrintableString to UTF8String) or drops the OU still matches. Names
// are UTF-16 code units in std::wstring, as in installer_path.h.

#ifndef UPDATE_POLICY_TRUST_RULES_H_
#define UPDATE_POLICY_TRUST_RULES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorva {

// The SHA-256 of a certificate's DER-encoded SubjectPublicKeyInfo.
using PublicKeyHash = std::vector<unsigned char>;

// The attributes of a subject name that identify an organisation (see
// IsOrganizationAttribute): (object identifier, decoded text) pairs.
using OrganizationAttributes = std::vector<std::pair<std::string, std::wstring>>;

// Whether the subject attribute |oid| takes part in identifying an
// organisation: O, C and ST always; L, serialNumber and the jurisdiction
// fields of an extended validation certificate wherever our own certificate
// has them.
bool IsOrganizationAttribute(const std::string& oid);

// Who signed a file, as the rules see it: the organisation its signing
// certificate names, and the CA certificates above that certificate on its
// path up to its first self-signed one, the issuing CA first and the root,
// where known, last. A self-signed certificate has no CA above it.
struct Signer {
  OrganizationAttributes organization;
  std::vector<PublicKeyHash> ca_keys;
  // The O values each CA of |ca_keys| names, in the same order; a CA past
  // the end names none.
  std::vector<std::vector<std::wstring>> ca_organizations = {};
  // The last CA of |ca_keys| is self-signed: the path reached its root.
  bool ends_in_root = false;
};

// A CA certificate approved in advance.
struct ApprovedCa {
  PublicKeyHash key;
  std::vector<std::wstring> organizations;  // the O values it names
  bool self_signed = false;
};

// The publishers an installer is accepted from.
struct PublisherPin {
  // The CA keys on our own signer's path, then those approved in advance.
  std::vector<PublicKeyHash> ca_keys;
  // Those of |ca_keys| that are roots (self-signed).
  std::vector<PublicKeyHash> root_keys;
  // The O values those CA certificates name: our CA companies.
  std::vector<std::wstring> ca_organizations;
  // Our signing certificate's organisation.
  OrganizationAttributes organization;
};

PublisherPin PinFor(const Signer& own, const std::vector<ApprovedCa>& also_trusted);

// A product version, major.minor.patch.build, 16 bits each with the major
// part highest, so that versions order as numbers.
using ProductVersion = uint64_t;

ProductVersion MakeProductVersion(uint16_t major, uint16_t minor, uint16_t patch, uint16_t build);

// "major.minor.patch.build".
std::string ProductVersionText(ProductVersion version);

// The rule an installer was refused by.
enum class TrustRule {
  kPath,           // which files are opened and started
  kSignature,      // the system's verification of the embedded signature
  kCa,             // no CA above its signing certificate is one of ours
  kOrganization,   // an organisation field differs from ours
  kVersion,        // older than this program, or no version to tell
  kSetup,          // not our setup: our host, our uninstaller or another program we signed
  kFailedVersion,  // the version the installer's record names as failed to start
};

struct Refusal {
  TrustRule rule;
  // What exactly failed: the organisation field's name for kOrganization,
  // otherwise a short sentence.
  std::string detail;
};

// None when |pin| accepts |candidate|: some CA key of |candidate| is one of
// |pin|'s (where all such keys are roots of |pin|, the candidate's CA
// directly below the first of them, if any, names an O of |pin|'s CAs), and
// O, C and ST are equal, and L, serialNumber and each jurisdiction field
// equal wherever the pin has them (so an extended validation certificate is
// never followed by a plain one). The CA rule is checked first.
std::optional<Refusal> CheckPublisher(const PublisherPin& pin, const Signer& candidate);

// None when an installer of |installer| version may replace a program of
// |own| version: not older (an equal one is a repair). Without a version on
// either side there is no telling: refused when |version_required|.
std::optional<Refusal> CheckVersion(std::optional<ProductVersion> own,
                                    std::optional<ProductVersion> installer, bool version_required);

// The one line that says why an installer was refused, naming the rule.
std::string RefusalLine(const Refusal& refusal);

}  // namespace quorva

#endif  // UPDATE_POLICY_TRUST_RULES_H_
