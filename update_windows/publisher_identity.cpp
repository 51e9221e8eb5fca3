#include "update_windows/publisher_identity.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "base/unique_resource.h"
#include "update_windows/also_trusted_certificates.h"
#include "update_windows/unsigned_host.h"

namespace quorva {

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct CertificateTraits {
  using Handle = PCCERT_CONTEXT;
  static bool IsValid(Handle certificate) { return certificate != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle certificate) { CertFreeCertificateContext(certificate); }
};
using UniqueCertificate = UniqueResource<CertificateTraits>;

struct CertificateStoreTraits {
  using Handle = HCERTSTORE;
  static bool IsValid(Handle store) { return store != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle store) { CertCloseStore(store, 0); }
};
using UniqueCertificateStore = UniqueResource<CertificateStoreTraits>;

struct CryptMessageTraits {
  using Handle = HCRYPTMSG;
  static bool IsValid(Handle message) { return message != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle message) { CryptMsgClose(message); }
};
using UniqueCryptMessage = UniqueResource<CryptMessageTraits>;

std::optional<PublicKeyHash> KeyHashOf(PCCERT_CONTEXT certificate) {
  BYTE* encoded = nullptr;
  DWORD encoded_size = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO,
                           &certificate->pCertInfo->SubjectPublicKeyInfo, CRYPT_ENCODE_ALLOC_FLAG,
                           nullptr, &encoded, &encoded_size)) {
    return std::nullopt;
  }
  const UniqueLocalMemory<BYTE> encoded_owner(encoded);
  PublicKeyHash hash(32);
  DWORD hash_size = static_cast<DWORD>(hash.size());
  if (!CryptHashCertificate2(L"SHA256", 0, nullptr, encoded, encoded_size, hash.data(),
                             &hash_size) ||
      hash_size != hash.size()) {
    return std::nullopt;
  }
  return hash;
}

// Whether an attribute value of |type| (a CERT_RDN_* value type) is text.
bool IsStringType(DWORD type) {
  switch (type & CERT_RDN_TYPE_MASK) {
    case CERT_RDN_PRINTABLE_STRING:
    case CERT_RDN_UTF8_STRING:
    case CERT_RDN_BMP_STRING:
    case CERT_RDN_TELETEX_STRING:
    case CERT_RDN_IA5_STRING:
    case CERT_RDN_VISIBLE_STRING:
    case CERT_RDN_UNIVERSAL_STRING:
    case CERT_RDN_NUMERIC_STRING:
      return true;
    default:
      return false;
  }
}

// The identifying attributes of a subject name, decoded to text; none when
// one of them is not text or holds a NUL, which would let a name read as
// ours up to the NUL and as another's after it.
std::optional<OrganizationAttributes> OrganizationOf(const CERT_NAME_BLOB& subject) {
  CERT_NAME_INFO* name = nullptr;
  DWORD size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_UNICODE_NAME, subject.pbData, subject.cbData,
                           CRYPT_DECODE_ALLOC_FLAG, nullptr, &name, &size)) {
    return std::nullopt;
  }
  const UniqueLocalMemory<CERT_NAME_INFO> name_owner(name);
  OrganizationAttributes attributes;
  for (DWORD r = 0; r < name->cRDN; ++r) {
    const CERT_RDN& rdn = name->rgRDN[r];
    for (DWORD a = 0; a < rdn.cRDNAttr; ++a) {
      const CERT_RDN_ATTR& attribute = rdn.rgRDNAttr[a];
      if (attribute.pszObjId == nullptr || !IsOrganizationAttribute(attribute.pszObjId)) {
        continue;
      }
      if (!IsStringType(attribute.dwValueType)) {
        return std::nullopt;
      }
      const auto* text = reinterpret_cast<const wchar_t*>(attribute.Value.pbData);
      std::wstring value =
          text == nullptr ? std::wstring() : std::wstring(text, attribute.Value.cbData / 2);
      // Some decoders count a terminating NUL in the length (Wine's for
      // UTF8String), which is not part of the name; any other NUL is.
      if (!value.empty() && value.back() == L'\0') {
        value.pop_back();
      }
      if (value.find(L'\0') != std::wstring::npos) {
        return std::nullopt;
      }
      attributes.emplace_back(attribute.pszObjId, std::move(value));
    }
  }
  std::sort(attributes.begin(), attributes.end());
  return attributes;
}

// The O values a CA certificate names; none where its name cannot be read,
// so that it matches no CA company.
std::vector<std::wstring> OrganizationNamesOf(PCCERT_CONTEXT certificate) {
  std::vector<std::wstring> names;
  const std::optional<OrganizationAttributes> attributes =
      OrganizationOf(certificate->pCertInfo->Subject);
  if (attributes) {
    for (const auto& attribute : *attributes) {
      if (attribute.first == "2.5.4.10" && !attribute.second.empty()) {  // O
        names.push_back(attribute.second);
      }
    }
  }
  return names;
}

// Whether |certificate| is self-signed: it names itself as its issuer and
// its own key verifies its signature.
bool IsSelfSigned(PCCERT_CONTEXT certificate) {
  return CertCompareCertificateName(X509_ASN_ENCODING, &certificate->pCertInfo->Subject,
                                    &certificate->pCertInfo->Issuer) &&
         CryptVerifyCertificateSignatureEx(
             0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
             const_cast<CERT_CONTEXT*>(certificate), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
             const_cast<CERT_CONTEXT*>(certificate), 0, nullptr);
}

bool HasOrganization(const OrganizationAttributes& attributes) {
  return std::any_of(attributes.begin(), attributes.end(), [](const auto& attribute) {
    return attribute.first == "2.5.4.10" && !attribute.second.empty();  // O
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
  const auto* image = reinterpret_cast<const BYTE*>(GetModuleHandleW(nullptr));
  const auto* dos_header = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const auto* nt_headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(image + dos_header->e_lfanew);
  return nt_headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size != 0;
}

// The certificate in |store| that issued |certificate|: its subject is the
// certificate's issuer and its key verifies the certificate's signature (a
// look-alike CA with the same name and another key does not). Where a root
// and a cross-certificate of it (the same name and key, issued by another
// CA) both qualify, the self-signed root.
UniqueCertificate IssuerIn(HCERTSTORE store, PCCERT_CONTEXT certificate) {
  UniqueCertificate found;
  PCCERT_CONTEXT candidate = nullptr;
  while ((candidate = CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_NAME,
                                                 &certificate->pCertInfo->Issuer, candidate)) !=
         nullptr) {
    if (!CryptVerifyCertificateSignatureEx(
            0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
            const_cast<CERT_CONTEXT*>(certificate), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
            const_cast<CERT_CONTEXT*>(candidate), 0, nullptr)) {
      continue;
    }
    if (IsSelfSigned(candidate)) {
      return UniqueCertificate(candidate);  // the search's reference is ours now
    }
    if (!found.is_valid()) {
      found = UniqueCertificate(CertDuplicateCertificateContext(candidate));
    }
  }
  return found;
}

struct ChainTraits {
  using Handle = PCCERT_CHAIN_CONTEXT;
  static bool IsValid(Handle chain) { return chain != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle chain) { CertFreeCertificateChain(chain); }
};
using UniqueChain = UniqueResource<ChainTraits>;

// The root directly above |top| where the machine's stores hold it and the
// signature does not embed it: a self-signed certificate whose key verifies
// |top|, found from the cache alone (no network, no automatic root update).
// Nothing else the system's chain could add is taken: a path it chose
// through a cross-certificate would lead to another CA company.
UniqueCertificate RootFromMachine(PCCERT_CONTEXT top, HCERTSTORE embedded) {
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof(parameters);
  PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
  if (!CertGetCertificateChain(
          nullptr, top, nullptr, embedded, &parameters,
          CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL | CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE, nullptr,
          &raw_chain)) {
    return UniqueCertificate();
  }
  const UniqueChain chain(raw_chain);
  if (raw_chain->cChain == 0 || raw_chain->rgpChain[0]->cElement != 2 ||
      (raw_chain->rgpChain[0]->TrustStatus.dwErrorStatus & CERT_TRUST_IS_NOT_SIGNATURE_VALID) !=
          0) {
    return UniqueCertificate();
  }
  PCCERT_CONTEXT above = raw_chain->rgpChain[0]->rgpElement[1]->pCertContext;
  if (!IsSelfSigned(above) ||
      !CryptVerifyCertificateSignatureEx(
          0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT, const_cast<CERT_CONTEXT*>(top),
          CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT, const_cast<CERT_CONTEXT*>(above), 0, nullptr)) {
    return UniqueCertificate();
  }
  return UniqueCertificate(CertDuplicateCertificateContext(above));
}

// The signing certificate of the signature embedded in the file at |path|
// and each certificate above it, read as the header says.
std::optional<std::vector<UniqueCertificate>> ReadEmbeddedPath(const std::wstring& path) {
  HCERTSTORE raw_store = nullptr;
  HCRYPTMSG raw_message = nullptr;
  if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                        CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                        0, nullptr, nullptr, nullptr, &raw_store, &raw_message, nullptr)) {
    return std::nullopt;
  }
  const UniqueCertificateStore store(raw_store);
  const UniqueCryptMessage message(raw_message);

  DWORD size = 0;
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) ||
      size == 0) {
    return std::nullopt;
  }
  std::vector<BYTE> signer_info(size);
  if (!CryptMsgGetParam(message.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, signer_info.data(), &size)) {
    return std::nullopt;
  }
  std::vector<UniqueCertificate> certificates;
  certificates.emplace_back(CertFindCertificateInStore(
      store.get(), kEncoding, 0, CERT_FIND_SUBJECT_CERT, signer_info.data(), nullptr));
  if (!certificates.back().is_valid()) {
    return std::nullopt;
  }
  // Upward by issuer to the first self-signed certificate, or to the last
  // certificate whose issuer the signature does not carry. Longer paths
  // than this are not issued.
  constexpr size_t kLongestPath = 8;
  while (certificates.size() < kLongestPath && !IsSelfSigned(certificates.back().get())) {
    PCCERT_CONTEXT top = certificates.back().get();
    UniqueCertificate issuer = IssuerIn(store.get(), top);
    if (!issuer.is_valid()) {
      issuer = RootFromMachine(top, store.get());
    }
    if (!issuer.is_valid()) {
      break;
    }
    const bool seen = std::any_of(
        certificates.begin(), certificates.end(), [&issuer](const UniqueCertificate& known) {
          return CertCompareCertificate(X509_ASN_ENCODING, known.get()->pCertInfo,
                                        issuer.get()->pCertInfo);
        });
    if (seen) {
      break;  // a loop of cross-certificates
    }
    certificates.push_back(std::move(issuer));
  }
  return certificates;
}

}  // namespace

std::optional<Signer> SignerOfPath(const std::vector<PCCERT_CONTEXT>& path) {
  if (path.empty() || path.front() == nullptr || path.front()->pCertInfo == nullptr) {
    return std::nullopt;
  }
  std::optional<OrganizationAttributes> organization =
      OrganizationOf(path.front()->pCertInfo->Subject);
  if (!organization || !HasOrganization(*organization)) {
    return std::nullopt;
  }
  Signer signer{std::move(*organization), {}};
  // Up to the first self-signed certificate above the signing one: what a
  // root's cross-certificate leads to is another CA company's.
  for (size_t i = 1; i < path.size(); ++i) {
    std::optional<PublicKeyHash> key =
        path[i] != nullptr && path[i]->pCertInfo != nullptr ? KeyHashOf(path[i]) : std::nullopt;
    if (!key) {
      return std::nullopt;
    }
    signer.ca_keys.push_back(std::move(*key));
    signer.ca_organizations.push_back(OrganizationNamesOf(path[i]));
    if (IsSelfSigned(path[i])) {
      signer.ends_in_root = true;
      break;
    }
  }
  return signer;
}

std::optional<Signer> ReadEmbeddedSigner(const std::wstring& path) {
  const std::optional<std::vector<UniqueCertificate>> certificates = ReadEmbeddedPath(path);
  if (!certificates) {
    return std::nullopt;
  }
  std::vector<PCCERT_CONTEXT> borrowed;
  for (const UniqueCertificate& certificate : *certificates) {
    borrowed.push_back(certificate.get());
  }
  return SignerOfPath(borrowed);
}

std::vector<ApprovedCa> ApprovedCasFromPem(const std::string& text) {
  constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
  constexpr char kEnd[] = "-----END CERTIFICATE-----";
  std::vector<ApprovedCa> cas;
  size_t begin = 0;
  while ((begin = text.find(kBegin, begin)) != std::string::npos) {
    const size_t end = text.find(kEnd, begin);
    if (end == std::string::npos) {
      LogLine("Update channel: an approved CA certificate is cut short; it is ignored.");
      break;
    }
    const std::string block = text.substr(begin, end + sizeof(kEnd) - 1 - begin);
    begin = end;
    DWORD size = 0;
    std::optional<ApprovedCa> ca;
    if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      std::vector<BYTE> der(size);
      if (CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()),
                               CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr)) {
        const UniqueCertificate certificate(
            CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size));
        std::optional<PublicKeyHash> key =
            certificate.is_valid() ? KeyHashOf(certificate.get()) : std::nullopt;
        if (key) {
          ca = ApprovedCa{std::move(*key), OrganizationNamesOf(certificate.get()),
                          IsSelfSigned(certificate.get())};
        }
      }
    }
    if (ca) {
      cas.push_back(std::move(*ca));
    } else {
      LogLine("Update channel: an approved CA certificate cannot be read; it is ignored.");
    }
  }
  return cas;
}

const std::vector<ApprovedCa>& AlsoTrustedCas() {
  // Never destroyed: the update worker may still check an installer while the
  // process runs its static destructors.
  static const auto* const cas =
      new std::vector<ApprovedCa>(ApprovedCasFromPem(kAlsoTrustedCaCertificates));
  return *cas;
}

OwnSignature OwnPublisher::Read() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (known_.has_value()) {
    if (known_->state == OwnSignature::State::kUnsigned && !kUnsignedHostAcceptsAnySignature) {
      LogLine(kUnsignedHostLine);  // each call is refused
    }
    return *known_;
  }
  OwnSignature own;
  if (!OwnImageIsSigned()) {
    LogLine(kUnsignedHostLine);
    own.state = OwnSignature::State::kUnsigned;
    known_ = own;
    return own;
  }
  const std::wstring path = OwnModulePath();
  const std::optional<Signer> signer = path.empty() ? std::nullopt : ReadEmbeddedSigner(path);
  if (!signer) {
    LogLine(
        "quorva_ai.exe is signed but its publisher could not be read: no installer is accepted.");
    own.state = OwnSignature::State::kUnreadable;
    return own;
  }
  own.state = OwnSignature::State::kKnown;
  own.pin = PinFor(*signer, AlsoTrustedCas());
  if (signer->ends_in_root) {
    known_ = own;  // a path short of its root may find it on the next read
  }
  return own;
}

}  // namespace quorva
