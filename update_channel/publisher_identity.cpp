/*
 * Works out which organisation and issuing CA stand behind a signature, and tests whether another
 * publisher matches them. ReadOwnPublisher checks the running image's headers, lets
 * ReadEmbeddedSigner take the signing certificate and its issuer out of the executable file, and
 * has IdentityOf reduce the two to a key hash and sorted name attributes. PinFor joins that
 * identity with the CA keys parsed from compiled-in PEM text, and PublisherPin::Accepts holds a
 * candidate against the result. Failures travel upwards as empty optionals, so ReadOwnPublisher
 * builds a pin only from a complete identity.
 */
#include "update_channel/publisher_identity.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/unique_resource.h"
#include "update_channel/also_trusted_certificates.h"

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Object identifiers of the subject attributes that identify an
// organisation. Those of an extended validation certificate are compared
// only where the pinned certificate has them.
constexpr char kOrganizationOid[] = "2.5.4.10";
constexpr char kCountryOid[] = "2.5.4.6";
// Accepts requires these to match even when the pin lacks one: a pin without a country refuses a
// candidate that names one, since an empty list differs from a list of one.
constexpr const char* kAlwaysCompared[] = {kOrganizationOid, kCountryOid};
// OrganizationOf collects these from any certificate, because it cannot know whether its result
// will serve as pin or as candidate; the one-sided rule is applied in Accepts.
constexpr const char* kComparedWherePinned[] = {
    "2.5.4.5",                   // serialNumber
    "1.3.6.1.4.1.311.60.2.1.1",  // jurisdictionOfIncorporationLocalityName
    "1.3.6.1.4.1.311.60.2.1.2",  // jurisdictionOfIncorporationStateOrProvinceName
    "1.3.6.1.4.1.311.60.2.1.3",  // jurisdictionOfIncorporationCountryName
};

struct CertificateTraits {
  using Handle = PCCERT_CONTEXT;
  static bool IsValid(Handle certificate) { return certificate != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle certificate) { CertFreeCertificateContext(certificate); }
};
using UniqueCertificate = base::UniqueResource<CertificateTraits>;

struct CertificateStoreTraits {
  using Handle = HCERTSTORE;
  static bool IsValid(Handle store) { return store != nullptr; }
  static Handle NullHandle() { return nullptr; }
  // With flags 0 the store's memory stays until the last certificate context taken from it is
  // freed, so a context still held does not dangle.
  static void Close(Handle store) { CertCloseStore(store, 0); }
};
using UniqueCertificateStore = base::UniqueResource<CertificateStoreTraits>;

struct CryptMessageTraits {
  using Handle = HCRYPTMSG;
  static bool IsValid(Handle message) { return message != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle message) { CryptMsgClose(message); }
};
using UniqueCryptMessage = base::UniqueResource<CryptMessageTraits>;

// Hashes the whole public key structure, algorithm identifier included, so two CA certificates
// with the same key give the same hash even if their serial numbers or validity differ.
std::optional<PublicKeyHash> KeyHashOf(PCCERT_CONTEXT certificate) {
  BYTE* encoded = nullptr;
  DWORD encoded_size = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                           &certificate->pCertInfo->SubjectPublicKeyInfo, CRYPT_ENCODE_ALLOC_FLAG,
                           nullptr, &encoded, &encoded_size)) {
    return std::nullopt;
  }
  const base::UniqueLocalMemory<BYTE> encoded_owner(encoded);
  // SHA-256 yields 32 bytes. |hash_size| goes in as the capacity and comes back as the bytes
  // written; any other length is refused.
  PublicKeyHash hash(32);
  DWORD hash_size = static_cast<DWORD>(hash.size());
  if (!CryptHashCertificate2(L"SHA256", 0, nullptr, encoded, encoded_size, hash.data(),
                             &hash_size) ||
      hash_size != hash.size()) {
    return std::nullopt;
  }
  return hash;
}

bool IsOneOf(const char* oid, const char* const* begin, const char* const* end) {
  return std::any_of(begin, end, [oid](const char* known) { return std::strcmp(oid, known) == 0; });
}

// The identifying attributes of a subject name, decoded to text.
std::optional<OrganizationAttributes> OrganizationOf(const CERT_NAME_BLOB& subject) {
  CERT_NAME_INFO* name = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, subject.pbData, subject.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &name, &size)) {
    return std::nullopt;
  }
  // The RDN array, the identifiers and the values all lie inside this one allocation, so whatever
  // is kept must be copied out before the owner releases it.
  const base::UniqueLocalMemory<CERT_NAME_INFO> name_owner(name);
  OrganizationAttributes attributes;
  // A name is a sequence of RDNs, each a set of attributes, so both levels are walked. Repeated
  // attributes are all kept: a subject with two O values gives two entries.
  for (DWORD r = 0; r < name->cRDN; ++r) {
    const CERT_RDN& rdn = name->rgRDN[r];
    for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
      const CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[a];
      if (attribute.pszObjId == nullptr ||
          (!IsOneOf(attribute.pszObjId, std::begin(kAlwaysCompared), std::end(kAlwaysCompared)) &&
           !IsOneOf(attribute.pszObjId, std::begin(kComparedWherePinned),
                    std::end(kComparedWherePinned)))) {
        continue;
      }
      // Decoded to UTF-16; some decoders count a terminating NUL in the
      // length (Wine's for UTF8String), which is not part of the name.
      const auto* text = reinterpret_cast<const wchar_t*>(attribute.Value.pbData);
      // The length is in bytes. A six-byte value holding A, B and a NUL gives three units, and
      // wcsnlen cuts the text to the two letters.
      const size_t units = attribute.Value.cbData / sizeof(wchar_t);
      attributes.emplace_back(attribute.pszObjId, text == nullptr
                                                      ? std::wstring()
                                                      : std::wstring(text, wcsnlen(text, units)));
    }
  }
  // Sorting by identifier and then by text removes the order the certificate happened to use, so
  // Accepts can compare lists with plain equality.
  std::sort(attributes.begin(), attributes.end());
  return attributes;
}

// Keeps the order of its input, so values taken from sorted attributes are sorted too. An
// attribute the subject lacks gives an empty list.
OrganizationAttributes ValuesOf(const OrganizationAttributes& attributes, const char* oid) {
  OrganizationAttributes values;
  std::copy_if(attributes.begin(), attributes.end(), std::back_inserter(values),
               [oid](const auto& attribute) { return attribute.first == oid; });
  return values;
}

// Without this check two subjects that both lack O would compare equal on it in Accepts, and could
// match on CA key and country alone.
bool HasOrganization(const OrganizationAttributes& attributes) {
  return std::any_of(attributes.begin(), attributes.end(), [](const auto& attribute) {
    return attribute.first == kOrganizationOid && !attribute.second.empty();
  });
}

// This program's own file, as the system loaded it.
std::wstring OwnModulePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) {
      return std::wstring();
    }
    // A path that is cut short returns the full buffer size, so only a smaller length means it
    // fitted. With 260 units a path of 259 is returned; one of 260 is retried with 520.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);  // cut short: try a larger buffer
  }
}

// Whether the running image carries an embedded signature: its headers,
// mapped as the file had them when it was loaded, name a certificate table.
bool OwnImageIsSigned() {
  // The module handle is the address the image is mapped at, and e_lfanew is the offset from there
  // to the PE headers. The size tells only that a certificate table exists, not that it can be
  // parsed.
  const auto* image = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos_header = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt_headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos_header->e_lfanew);
  return nt_headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
}

// The certificate in |store| that issued |leaf|: its subject is the leaf's
// issuer and its key verifies the leaf's signature. The leaf itself when it
// is self-signed.
UniqueCertificate IssuerIn(HCERTSTORE store, PCCERT_CONTEXT leaf) {
  PCCERT_CONTEXT candidate = nullptr;
  // Each call frees the context passed in as |candidate|, so rejected certificates need no release
  // here. Several certificates can share the issuer's name, for instance after a CA changed its
  // key, so the search goes on until one verifies the signature.
  while ((candidate = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                 &leaf->pCertInfo->Issuer, candidate)) != nullptr) {
    if (CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                          const_cast<CERT_CONTEXT*>(leaf),
                                          CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                          const_cast<CERT_CONTEXT*>(candidate), 0, nullptr)) {
      return UniqueCertificate(candidate);  // the search's reference is ours now
    }
  }
  return UniqueCertificate();
}

// The publisher named by the signature embedded in the file at |path|,
// without any trust decision.
std::optional<PublisherIdentity> ReadEmbeddedSigner(const std::wstring& path) {
  HCERTSTORE raw_store = nullptr;
  HCRYPTMSG raw_message = nullptr;
  // The store that comes back holds the certificates carried in the signature itself. A file
  // signed only through a catalogue has no embedded message and fails here.
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, nullptr, nullptr, nullptr, &raw_store, &raw_message, nullptr)) {
    return std::nullopt;
  }
  const UniqueCertificateStore store(raw_store);
  const UniqueCryptMessage message(raw_message);

  DWORD size = 0;
  // The first call asks for the size, the second fetches the data. Index 0 is the first signer;
  // further signers in the message are not looked at.
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) ||
      size == 0) {
    return std::nullopt;
  }
  std::vector<BYTE> signer_info(size);
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, signer_info.data(), &size)) {
    return std::nullopt;
  }
  // The signer is named by issuer and serial number, and CERT_FIND_SUBJECT_CERT matches on those
  // two, which passes over the CA certificates in the same store.
  const UniqueCertificate leaf(CertFindCertificateInStore(
      store.get(), kEncoding, 0, CERT_FIND_SUBJECT_CERT, signer_info.data(), nullptr));
  if (!leaf.is_valid()) {
    return std::nullopt;
  }
  const UniqueCertificate issuer = IssuerIn(store.get(), leaf.get());
  // A signature that does not carry its issuing CA gives no identity; no system store is searched
  // instead.
  if (!issuer.is_valid()) {
    return std::nullopt;
  }
  return IdentityOf(leaf.get(), issuer.get());
}

}  // namespace

bool PublisherPin::Accepts(const PublisherIdentity& candidate) const {
  // With no keys in the pin, as in an OwnPublisher that is not kKnown, the search fails at once
  // and every candidate is refused.
  if (std::find(ca_keys.begin(), ca_keys.end(), candidate.issuer_key) == ca_keys.end()) {
    return false;
  }
  for (const char* oid : kAlwaysCompared) {
    if (ValuesOf(organization, oid) != ValuesOf(candidate.organization, oid)) {
      return false;
    }
  }
  for (const char* oid : kComparedWherePinned) {
    const OrganizationAttributes pinned = ValuesOf(organization, oid);
    // A pin without a serialNumber takes a candidate that has one, while a pin with a serialNumber
    // refuses a candidate that has none or a different one.
    if (!pinned.empty() && pinned != ValuesOf(candidate.organization, oid)) {
      return false;
    }
  }
  return true;
}

// A key that appears twice does no harm, since Accepts asks only whether it is present.
PublisherPin PinFor(const PublisherIdentity& own, const std::vector<PublicKeyHash>& also_trusted) {
  PublisherPin pin;
  pin.ca_keys.push_back(own.issuer_key);
  pin.ca_keys.insert(pin.ca_keys.end(), also_trusted.begin(), also_trusted.end());
  pin.organization = own.organization;
  return pin;
}

// Takes only the key from |issuer| and only the subject from |leaf|. That the one signed the other
// is not checked here: IssuerIn establishes it for the host's file, and any other caller has to do
// so beforehand.
std::optional<PublisherIdentity> IdentityOf(PCCERT_CONTEXT leaf, PCCERT_CONTEXT issuer) {
  if (leaf == nullptr || leaf->pCertInfo == nullptr || issuer == nullptr ||
      issuer->pCertInfo == nullptr) {
    return std::nullopt;
  }
  std::optional<PublicKeyHash> issuer_key = KeyHashOf(issuer);
  std::optional<OrganizationAttributes> organization = OrganizationOf(leaf->pCertInfo->Subject);
  if (!issuer_key || !organization || !HasOrganization(*organization)) {
    return std::nullopt;
  }
  return PublisherIdentity{std::move(*issuer_key), std::move(*organization)};
}

std::vector<PublicKeyHash> CaKeysFromPem(const std::string& text) {
  constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
  constexpr char kEnd[] = "-----END CERTIFICATE-----";
  std::vector<PublicKeyHash> keys;
  size_t begin = 0;
  while ((begin = text.find(kBegin, begin)) != std::string::npos) {
    const size_t end = text.find(kEnd, begin);
    if (end == std::string::npos) {
      base::LogLine("Update channel: an approved CA certificate is cut short; it is ignored.");
      break;
    }
    // sizeof(kEnd) counts the terminating NUL, hence the - 1: the block runs through the last dash
    // of the end marker, as CRYPT_STRING_BASE64HEADER expects both markers.
    const std::string block = text.substr(begin, end + sizeof(kEnd) - 1 - begin);
    // Moved on before decoding, so a block that fails is stepped over and the loop still advances.
    begin = end;
    DWORD size = 0;
    std::optional<PublicKeyHash> key;
    // The first call only computes the decoded size; the second writes the DER bytes and sets
    // |size| to the number written.
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                               CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
        const UniqueCertificate certificate(
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
        if (certificate.is_valid()) {
          key = KeyHashOf(certificate.get());
        }
      }
    }
    if (key) {
      keys.push_back(std::move(*key));
    } else {
      base::LogLine("Update channel: an approved CA certificate cannot be read; it is ignored.");
    }
  }
  return keys;
}

// The first call parses the PEM text and later ones return the same vector, so its diagnostic
// lines appear once. The language makes that first initialisation thread-safe.
const std::vector<PublicKeyHash>& AlsoTrustedCaKeys() {
  // Never destroyed: the update worker may still check an installer while the
  // process runs its static destructors.
  static const auto* const keys =
      new std::vector<PublicKeyHash>(CaKeysFromPem(kAlsoTrustedCaCertificates));
  return *keys;
}

OwnPublisher ReadOwnPublisher() {
  // What was learnt for good; never destroyed, as above.
  static auto* const mutex = new std::mutex();
  static auto* const known = new std::optional<OwnPublisher>();
  // Held while the file is read, so threads arriving during the first read wait and then find the
  // kept result instead of reading and logging again.
  std::lock_guard<std::mutex> hold(*mutex);
  if (known->has_value()) {
    return **known;
  }
  OwnPublisher own;
  if (!OwnImageIsSigned()) {
    base::LogLine("quorva_ai.exe is not signed: installers with any valid signature are accepted.");
    // The pin stays empty, and an empty pin refuses everything, so a caller has to look at |state|
    // before using |pin|.
    own.state = OwnPublisher::State::kUnsigned;
    *known = own;
    return own;
  }
  const std::wstring path = OwnModulePath();
  const std::optional<PublisherIdentity> identity =
      path.empty() ? std::nullopt : ReadEmbeddedSigner(path);
  if (!identity) {
    base::LogLine(
        "quorva_ai.exe is signed but its publisher could not be read: no installer is accepted.");
    own.state = OwnPublisher::State::kUnreadable;
    return own;
  }
  own.state = OwnPublisher::State::kKnown;
  own.pin = PinFor(*identity, AlsoTrustedCaKeys());
  *known = own;
  return own;
}
