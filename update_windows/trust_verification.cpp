#include "update_windows/trust_verification.h"

// clang-format off
#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <cstddef>
#include <cwchar>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "update_windows/publisher_identity.h"

namespace quorva {

namespace {

// Older SDK headers end WINTRUST_DATA at dwUIContext; the record the system
// reads goes on with pSignatureSettings. Without that member the system would
// see a shorter, older record, so the full one is always passed.
struct WintrustDataWithSignatureSettings {
  WINTRUST_DATA data;
  void* pSignatureSettings;
};

constexpr bool kHeaderHasSignatureSettings = sizeof(WINTRUST_DATA) >
                                             offsetof(WINTRUST_DATA, dwUIContext) + sizeof(DWORD);

using FullWintrustData = std::conditional_t<kHeaderHasSignatureSettings, WINTRUST_DATA,
                                            WintrustDataWithSignatureSettings>;

[[maybe_unused]] WINTRUST_DATA& Fields(WINTRUST_DATA& full) { return full; }
[[maybe_unused]] WINTRUST_DATA& Fields(WintrustDataWithSignatureSettings& full) {
  return full.data;
}

#if defined(_WIN64)
static_assert(sizeof(FullWintrustData) == 88, "WINTRUST_DATA with pSignatureSettings");
static_assert(kHeaderHasSignatureSettings ||
                  offsetof(WintrustDataWithSignatureSettings, pSignatureSettings) == 80,
              "pSignatureSettings follows dwUIContext");
static_assert(sizeof(WINTRUST_FILE_INFO) == 32, "WINTRUST_FILE_INFO");
#endif

// Chain states that say revocation was not checked to the end (no answer
// from a revocation server); the default policy does not fail on them.
constexpr DWORD kRevocationUnchecked =
    CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;

// One trust verification of a file. The verifying call opens state in the
// trust provider; the destructor always makes the closing call that releases
// it, whatever the verifying call returned.
class TrustVerification {
 public:
  TrustVerification(const std::wstring& path, HANDLE file) {
    file_info_.cbStruct = sizeof(file_info_);
    file_info_.pcwszFilePath = path.c_str();
    file_info_.hFile = file;
    file_info_.pgKnownSubject = nullptr;

    WINTRUST_DATA& fields = Fields(data_);
    fields.cbStruct = sizeof(data_);
    fields.dwUIChoice = WTD_UI_NONE;
    fields.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    fields.dwUnionChoice = WTD_CHOICE_FILE;
    fields.pFile = &file_info_;
    fields.dwStateAction = WTD_STATEACTION_VERIFY;
    fields.dwUIContext = WTD_UICONTEXT_EXECUTE;
  }

  ~TrustVerification() {
    Fields(data_).dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action_, &data_);
  }

  TrustVerification(const TrustVerification&) = delete;
  TrustVerification& operator=(const TrustVerification&) = delete;

  // The verifying call's answer and what its state holds.
  SignatureFacts Verify() {
    SignatureFacts facts;
    facts.status = WinVerifyTrust(nullptr, &action_, &data_);
    if (facts.status != ERROR_SUCCESS) {
      return facts;
    }
    const CRYPT_PROVIDER_SGNR* signer = ProviderSigner();
    facts.revocation_unchecked =
        signer != nullptr && signer->pChainContext != nullptr &&
        (signer->pChainContext->TrustStatus.dwErrorStatus & kRevocationUnchecked) != 0;
    facts.signer = ValidatedSigner();
    return facts;
  }

 private:
  // The signer of the (first) signature, from the chain the verification
  // built and validated (never from the certificates the file carries): its
  // signing certificate and every certificate above it. Only once the
  // verifying call answered success.
  std::optional<Signer> ValidatedSigner() {
    CRYPT_PROVIDER_SGNR* signer = ProviderSigner();
    if (signer == nullptr || signer->csCertChain == 0) {
      return std::nullopt;
    }
    std::vector<PCCERT_CONTEXT> path;
    for (DWORD i = 0; i < signer->csCertChain; ++i) {
      const CRYPT_PROVIDER_CERT* certificate = WTHelperGetProvCertFromChain(signer, i);
      if (certificate == nullptr) {
        return std::nullopt;
      }
      path.push_back(certificate->pCert);
    }
    return SignerOfPath(path);
  }

  CRYPT_PROVIDER_SGNR* ProviderSigner() {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(Fields(data_).hWVTStateData);
    return provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  }

  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_info_{};
  FullWintrustData data_{};
};

std::optional<ProductVersion> ProductVersionIn(const void* version_block) {
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(version_block, L"\\", reinterpret_cast<void**>(&fixed), &size) ||
      fixed == nullptr || size < sizeof(VS_FIXEDFILEINFO) || fixed->dwSignature != 0xFEEF04BD) {
    return std::nullopt;
  }
  return (static_cast<ProductVersion>(fixed->dwProductVersionMS) << 32) | fixed->dwProductVersionLS;
}

// The language-neutral version block of the file at |path|: the block
// itself, not one of a language's resource files (.mui) that the system
// would otherwise look for. Empty when it has none.
std::vector<BYTE> VersionBlockOfFile(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeExW(FILE_VER_GET_NEUTRAL, path.c_str(), &ignored);
  if (size == 0) {
    return {};
  }
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoExW(FILE_VER_GET_NEUTRAL, path.c_str(), 0, size, block.data())) {
    return {};
  }
  return block;
}

}  // namespace

SignatureFacts VerifySignature(const std::wstring& path, HANDLE file) {
  TrustVerification verification(path, file);
  return verification.Verify();
}

std::optional<ProductVersion> ProductVersionOfFile(const std::wstring& path) {
  const std::vector<BYTE> block = VersionBlockOfFile(path);
  return block.empty() ? std::nullopt : ProductVersionIn(block.data());
}

std::optional<std::wstring> OriginalFilenameOfFile(const std::wstring& path) {
  std::vector<BYTE> block = VersionBlockOfFile(path);
  if (block.empty()) {
    return std::nullopt;
  }
  struct Translation {
    WORD language;
    WORD code_page;
  };
  Translation* translations = nullptr;
  UINT size = 0;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &size) ||
      translations == nullptr) {
    return std::nullopt;
  }
  const std::vector<Translation> languages(translations, translations + size / sizeof(Translation));
  for (const Translation& translation : languages) {
    wchar_t key[64];
    swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\OriginalFilename",
             static_cast<unsigned>(translation.language),
             static_cast<unsigned>(translation.code_page));
    wchar_t* value = nullptr;
    UINT length = 0;
    if (VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &length) &&
        value != nullptr && length > 0) {
      return std::wstring(value, wcsnlen(value, length));
    }
  }
  return std::nullopt;
}

std::optional<ProductVersion> OwnProductVersion() {
  HMODULE own = GetModuleHandleW(nullptr);
  HRSRC resource = FindResourceW(own, MAKEINTRESOURCEW(VS_VERSION_INFO), RT_VERSION);
  HGLOBAL loaded = resource != nullptr ? LoadResource(own, resource) : nullptr;
  const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (data == nullptr) {
    return std::nullopt;
  }
  // VerQueryValueW may write into the block it reads, so it gets a copy.
  const auto* bytes = static_cast<const BYTE*>(data);
  std::vector<BYTE> block(bytes, bytes + SizeofResource(own, resource));
  return ProductVersionIn(block.data());
}

}  // namespace quorva
