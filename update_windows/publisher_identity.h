// Reading who signed a program, into the terms the trust rules check
// (trust_rules.h): the organisation its signing certificate names and the
// keys of the CA certificates above that certificate.
//
// An installer's signer is read from the chain the system's trust
// verification validated (trust_verification.h). This program's own signer is read
// from the signature embedded in its file, without a trust verdict: from the
// signing certificate upward by issuer through the certificates the
// signature carries (not all of them: a timestamp authority's chain sits
// there too) to the first self-signed certificate, a root rather than a
// cross-certificate of it where the signature carries both; where the root
// is not embedded, a self-signed root directly above is taken from the
// machine's certificate stores without network, and nothing else. So neither the network nor
// an expired, revoked or modified file of ours changes whom it accepts.
//
//   OwnPublisher own_publisher;  // one for the life of the channel
//   OwnSignature own = own_publisher.Read();
//   if (own.state == OwnSignature::State::kKnown) CheckPublisher(own.pin, signer);

#ifndef UPDATE_WINDOWS_PUBLISHER_IDENTITY_H_
#define UPDATE_WINDOWS_PUBLISHER_IDENTITY_H_

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update_policy/installer_checks.h"
#include "update_policy/trust_rules.h"

namespace quorva {

// The signer of the certification path |path|, signing certificate first and
// each certificate's issuer after it, up to its first self-signed
// certificate. None when a key or the subject cannot be read (an
// organisation field that is not text or holds a NUL), or when the subject
// names no organisation.
std::optional<Signer> SignerOfPath(const std::vector<PCCERT_CONTEXT>& path);

// The signer named by the signature embedded in the file at |path|, read as
// above; none when the file carries no signature or it cannot be read.
std::optional<Signer> ReadEmbeddedSigner(const std::wstring& path);

// The CA certificates compiled in as approved successors (the build option
// QUORVA_ALSO_TRUSTED); read once.
const std::vector<ApprovedCa>& AlsoTrustedCas();

// The certificates in PEM |text|; a block that cannot be read is left out,
// with a diagnostic line.
std::vector<ApprovedCa> ApprovedCasFromPem(const std::string& text);

// This program's own publisher, read as above. Whether the program is signed
// at all is read from its own image headers, which cannot fail. An unsigned
// program says what it accepts on standard error: a development build once,
// any other on every read, as each call is refused; a signed one whose
// signer cannot be read says so on every read, and is read again on the
// next. Only kUnsigned, and kKnown with a path up to a root, are kept, for
// the life of the object. Safe from any thread.
class OwnPublisher {
 public:
  OwnPublisher() = default;
  OwnPublisher(const OwnPublisher&) = delete;
  OwnPublisher& operator=(const OwnPublisher&) = delete;

  OwnSignature Read();

 private:
  std::mutex mutex_;
  std::optional<OwnSignature> known_;  // under |mutex_|
};

}  // namespace quorva

#endif  // UPDATE_WINDOWS_PUBLISHER_IDENTITY_H_
