// Who published a signed program, in the terms an update is checked in: the
// certification authority that issued the signing certificate, named by its
// public key, and the organisation the certificate was issued to.
//
// The issuing CA is pinned, not the root: it is always embedded in the
// signature beside the signing certificate, so the host reads its own without
// building a chain (no network, no trust verdict), and it stays the same
// whichever path to a root the system's chain builder picks on a machine
// (cross-signed roots differ from one machine to the next). The organisation
// is compared as decoded text, so a renewal that re-encodes the names
// (PrintableString to UTF8String) or drops the OU still matches; a CA
// validates the organisation before it issues a certificate naming it, so
// another organisation cannot get ours from the same CA, and a certificate
// with our names from any other CA carries another CA key.
//
//   PublisherIdentity host = ...;   // ReadOwnPublisher
//   PublisherPin pin = PinFor(host, AlsoTrustedCaKeys());
//   if (pin.Accepts(installer_identity)) ...
//
// A CA a later release will be signed under can be approved in advance
// (AlsoTrustedCaKeys): it is accepted together with our own organisation.

#ifndef UPDATE_CHANNEL_PUBLISHER_IDENTITY_H_
#define UPDATE_CHANNEL_PUBLISHER_IDENTITY_H_

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <optional>
#include <string>
#include <utility>
#include <vector>

// The SHA-256 of a certificate's DER-encoded SubjectPublicKeyInfo.
using PublicKeyHash = std::vector<unsigned char>;

// The attributes of a subject name that identify an organisation: O and C,
// and where present serialNumber and the jurisdiction fields of an extended
// validation certificate; (object identifier, decoded text) pairs, sorted.
using OrganizationAttributes = std::vector<std::pair<std::string, std::wstring>>;

struct PublisherIdentity {
  PublicKeyHash issuer_key;
  OrganizationAttributes organization;
};

// The publishers an installer is accepted from.
struct PublisherPin {
  // The host's own issuing CA first, then those approved in advance.
  std::vector<PublicKeyHash> ca_keys;
  OrganizationAttributes organization;

  // True when |candidate| was issued by one of |ca_keys| to the same
  // organisation: O and C equal, and serialNumber and each jurisdiction
  // field equal wherever the pinned certificate has them (so an extended
  // validation certificate is never followed by a plain one).
  bool Accepts(const PublisherIdentity& candidate) const;
};

PublisherPin PinFor(const PublisherIdentity& own, const std::vector<PublicKeyHash>& also_trusted);

// The identity of the signing certificate |leaf| issued by |issuer| (the leaf
// itself when it is self-signed). None when a part cannot be read, or when
// the subject names no organisation.
std::optional<PublisherIdentity> IdentityOf(PCCERT_CONTEXT leaf, PCCERT_CONTEXT issuer);

// The keys of the CA certificates compiled in as approved successors (the
// build option QUORVA_ALSO_TRUSTED); read once.
const std::vector<PublicKeyHash>& AlsoTrustedCaKeys();

// The key hashes of the certificates in PEM |text|; a block that cannot be
// read is left out, with a diagnostic line.
std::vector<PublicKeyHash> CaKeysFromPem(const std::string& text);

// What this program knows of its own publisher.
struct OwnPublisher {
  enum class State {
    kUnsigned,    // no embedded signature: a development build
    kKnown,       // signed; |pin| holds
    kUnreadable,  // signed, but the signer could not be read this time
  };
  State state = State::kUnreadable;
  PublisherPin pin;
};

// Reads the publisher of quorva_ai.exe from the signature embedded in its
// file, without a trust verdict: a modified, expired or revoked file of ours
// still names its publisher, and no network is asked. Whether the program is
// signed at all is read from its own image headers, which cannot fail. An
// unsigned program says so once on standard error; a signed one whose signer
// cannot be read says so on every call, and is read again on the next. Only
// kUnsigned and kKnown are kept. Safe from any thread.
OwnPublisher ReadOwnPublisher();

#endif  // UPDATE_CHANNEL_PUBLISHER_IDENTITY_H_
