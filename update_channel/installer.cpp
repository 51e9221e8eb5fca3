#include "update_channel/installer.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>
// clang-format on

#include <cstddef>
#include <optional>
#include <string>
#include <type_traits>

#include "base/logging.h"
#include "base/unique_resource.h"
#include "update_channel/installer_start_gate.h"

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
static_assert(sizeof(SHELLEXECUTEINFOW) == 112, "SHELLEXECUTEINFOW");
#endif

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

  LONG Verify() { return WinVerifyTrust(nullptr, &action_, &data_); }

  // The subject name of the certificate that made the (first) signature,
  // read from the state the verifying call left, only after it returned 0.
  // Empty when there is none to read, which no publisher matches.
  CertificateSubject SignerSubject() {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(Fields(data_).hWVTStateData);
    CRYPT_PROVIDER_SGNR* signer =
        provider != nullptr ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* certificate =
        signer != nullptr ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
    if (certificate == nullptr || certificate->pCert == nullptr ||
        certificate->pCert->pCertInfo == nullptr) {
      return CertificateSubject();
    }
    const CERT_NAME_BLOB& subject = certificate->pCert->pCertInfo->Subject;
    if (subject.pbData == nullptr) {
      return CertificateSubject();
    }
    return CertificateSubject(subject.pbData, subject.pbData + subject.cbData);
  }

 private:
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_info_{};
  FullWintrustData data_{};
};

bool SameSubject(const CertificateSubject& a, const CertificateSubject& b) {
  CERT_NAME_BLOB first{static_cast<DWORD>(a.size()), const_cast<BYTE*>(a.data())};
  CERT_NAME_BLOB second{static_cast<DWORD>(b.size()), const_cast<BYTE*>(b.data())};
  return CertCompareCertificateName(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &first, &second) ==
         TRUE;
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

// CreateProcessW's error for a program whose manifest asks for elevation
// (older MinGW headers lack the name).
constexpr DWORD kElevationRequired = 740;  // ERROR_ELEVATION_REQUIRED

// Starts the installer outside the host's job, so that it keeps running when
// the host exits (the usual update: start the installer, then quit so it can
// replace the program's files). The job allows exactly this breakaway, asked
// for by name; nothing leaves it silently. An installer that asks for
// elevation cannot be created from here (ERROR_ELEVATION_REQUIRED); the shell
// starts it, through the consent prompt, and the system creates it outside
// the job anyway.
bool StartOutsideTheJob(const std::wstring& path) {
  std::wstring command_line = L"\"" + path + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  if (CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                     CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &process)) {
    base::UniqueHandle process_handle(process.hProcess);
    base::UniqueHandle thread_handle(process.hThread);
    return true;
  }
  if (GetLastError() != kElevationRequired) {
    return false;
  }

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = path.c_str();
  info.nShow = SW_SHOWNORMAL;
  const bool started = ShellExecuteExW(&info) == TRUE;
  base::UniqueHandle process_handle(info.hProcess);
  return started;
}

}  // namespace

bool VerifyEmbeddedSignature(const std::wstring& path, HANDLE file,
                             const CertificateSubject* publisher) {
  TrustVerification verification(path, file);
  if (verification.Verify() != ERROR_SUCCESS) {
    return false;
  }
  if (publisher == nullptr) {
    return true;
  }
  const CertificateSubject signer = verification.SignerSubject();
  return !signer.empty() && !publisher->empty() && SameSubject(signer, *publisher);
}

std::optional<CertificateSubject> VerifiedSigner(const std::wstring& path) {
  TrustVerification verification(path, nullptr);
  if (verification.Verify() != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return verification.SignerSubject();
}

const std::optional<CertificateSubject>& OwnPublisher() {
  // Made once, by whichever thread comes first, and never destroyed: the
  // update worker may still be verifying an installer against it while the
  // process exits and runs its static destructors.
  static const auto* const publisher = new std::optional<CertificateSubject>([] {
    const std::wstring own_path = OwnModulePath();
    // Signed but with no signer to read: an empty publisher, which no
    // installer matches.
    std::optional<CertificateSubject> signer =
        own_path.empty() ? std::nullopt : VerifiedSigner(own_path);
    if (!signer.has_value()) {
      base::LogLine(
          "quorva_ai.exe is not signed: installers with any valid signature are accepted.");
    }
    return signer;
  }());
  return *publisher;
}

bool StartInstaller(const std::wstring& path) {
  InstallerStartGate* gate = InstallerStartGate::ForCurrentThread();
  if (gate != nullptr) {
    return gate->PassIfOpen([&path]() { return StartOutsideTheJob(path); });
  }
  return StartOutsideTheJob(path);
}
