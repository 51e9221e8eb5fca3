#include "update_channel/installer.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <softpub.h>
#include <wintrust.h>
// clang-format on

#include <cstddef>
#include <type_traits>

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
  explicit TrustVerification(const std::wstring& path) {
    file_info_.cbStruct = sizeof(file_info_);
    file_info_.pcwszFilePath = path.c_str();
    file_info_.hFile = nullptr;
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

 private:
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_info_{};
  FullWintrustData data_{};
};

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

bool VerifyEmbeddedSignature(const std::wstring& path) {
  TrustVerification verification(path);
  return verification.Verify() == ERROR_SUCCESS;
}

bool StartInstaller(const std::wstring& path) {
  InstallerStartGate* gate = InstallerStartGate::ForCurrentThread();
  if (gate != nullptr) {
    return gate->PassIfOpen([&path]() { return StartOutsideTheJob(path); });
  }
  return StartOutsideTheJob(path);
}
