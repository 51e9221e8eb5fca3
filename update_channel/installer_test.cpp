// The structures VerifyEmbeddedSignature and StartInstaller hand to the
// system, seen through recording stand-ins for the imported functions.

#include "update_channel/installer.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <softpub.h>
// clang-format on

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "update_channel/testing/fake_trust_and_shell.h"

namespace {

constexpr wchar_t kPath[] = L"C:\\Downloads\\QuorvaSetup.exe";
// The open file the caller hands over (never used as a handle here).
HANDLE const kFile = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xf11e));

class InstallerTest : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }
};

TEST_F(InstallerTest, VerifyPassesTheFullTrustRecordThenClosesIt) {
  EXPECT_TRUE(VerifyEmbeddedSignature(kPath, kFile, nullptr));

  const auto& calls = fake::trust_calls();
  ASSERT_EQ(calls.size(), 2u);
  const GUID generic_verify_v2 = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  for (const auto& call : calls) {
    SCOPED_TRACE(call.data.dwStateAction);
    EXPECT_EQ(call.window, nullptr);
    EXPECT_EQ(std::memcmp(&call.action, &generic_verify_v2, sizeof(GUID)), 0);

    // The full record: pSignatureSettings at offset 80, 88 bytes in all.
    EXPECT_EQ(call.data.cbStruct, 88u);
    ASSERT_EQ(call.data_bytes.size(), 88u);
    EXPECT_EQ(call.signature_settings, nullptr);
    EXPECT_EQ(call.data.pPolicyCallbackData, nullptr);
    EXPECT_EQ(call.data.pSIPClientData, nullptr);
    EXPECT_EQ(call.data.dwUIChoice, static_cast<DWORD>(WTD_UI_NONE));
    EXPECT_EQ(call.data.fdwRevocationChecks, static_cast<DWORD>(WTD_REVOKE_WHOLECHAIN));
    EXPECT_EQ(call.data.dwUnionChoice, static_cast<DWORD>(WTD_CHOICE_FILE));
    EXPECT_EQ(call.data.pwszURLReference, nullptr);
    EXPECT_EQ(call.data.dwProvFlags, 0u);
    EXPECT_EQ(call.data.dwUIContext, static_cast<DWORD>(WTD_UICONTEXT_EXECUTE));

    ASSERT_TRUE(call.file_info_present);
    EXPECT_EQ(call.file_info.cbStruct, 32u);
    EXPECT_EQ(call.path, kPath);
    EXPECT_EQ(call.file_info.hFile, kFile);
    EXPECT_EQ(call.file_info.pgKnownSubject, nullptr);
  }
  EXPECT_EQ(calls[0].data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_VERIFY));
  EXPECT_EQ(calls[0].data.hWVTStateData, nullptr);
  EXPECT_EQ(calls[1].data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_CLOSE));
  // The closing call releases the state the verifying call opened.
  EXPECT_EQ(calls[1].data.hWVTStateData, fake::kStateHandle);
  // Same record and file description in both calls, apart from the action.
  EXPECT_EQ(std::memcmp(calls[0].data_bytes.data(), calls[1].data_bytes.data(),
                        offsetof(WINTRUST_DATA, dwStateAction)),
            0);
}

TEST_F(InstallerTest, AnyFailingStatusIsFalseAndTheStateIsStillClosed) {
  for (const LONG status :
       {static_cast<LONG>(TRUST_E_NOSIGNATURE), static_cast<LONG>(TRUST_E_BAD_DIGEST),
        static_cast<LONG>(CERT_E_UNTRUSTEDROOT), static_cast<LONG>(CRYPT_E_REVOKED),
        static_cast<LONG>(ERROR_FILE_NOT_FOUND), 1L, -1L}) {
    SCOPED_TRACE(status);
    fake::Reset();
    fake::behaviour().verify_status = status;

    EXPECT_FALSE(VerifyEmbeddedSignature(kPath, kFile, nullptr));

    const auto& calls = fake::trust_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_VERIFY));
    EXPECT_EQ(calls[1].data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_CLOSE));
    EXPECT_EQ(calls[1].data.hWVTStateData, fake::kStateHandle);
  }
}

TEST_F(InstallerTest, StartOpensTheFileWithNothingButTheProcessHandleAsked) {
  fake::behaviour().process_handle = fake::kProcessHandle;

  EXPECT_TRUE(StartInstaller(kPath));

  ASSERT_EQ(fake::shell_calls().size(), 1u);
  const auto& call = fake::shell_calls()[0];
  const SHELLEXECUTEINFOW& info = call.info;
  EXPECT_EQ(info.cbSize, 112u);
  EXPECT_EQ(info.fMask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS));
  EXPECT_EQ(info.hwnd, nullptr);
  EXPECT_EQ(call.verb, L"open");
  EXPECT_EQ(call.file, kPath);
  EXPECT_EQ(info.lpParameters, nullptr);
  EXPECT_EQ(info.lpDirectory, nullptr);
  EXPECT_EQ(info.nShow, SW_SHOWNORMAL);
  EXPECT_EQ(info.hInstApp, nullptr);
  EXPECT_EQ(info.lpIDList, nullptr);
  EXPECT_EQ(info.lpClass, nullptr);
  EXPECT_EQ(info.hkeyClass, nullptr);
  EXPECT_EQ(info.dwHotKey, 0u);
  EXPECT_EQ(info.hIcon, nullptr);
  EXPECT_EQ(info.hProcess, nullptr);
}

TEST_F(InstallerTest, TheProcessHandleIsClosedWhenThereIsOneWhateverTheResult) {
  struct Case {
    const char* name;
    BOOL shell_result;
    HANDLE process_handle;
    bool started;
    size_t closed;
  };
  const Case cases[] = {
      {"started with a handle", TRUE, fake::kProcessHandle, true, 1},
      {"failed but left a handle", FALSE, fake::kProcessHandle, false, 1},
      {"started without a handle", TRUE, nullptr, true, 0},
      {"failed without a handle", FALSE, nullptr, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    fake::behaviour().shell_result = c.shell_result;
    fake::behaviour().process_handle = c.process_handle;

    EXPECT_EQ(StartInstaller(kPath), c.started);
    EXPECT_EQ(fake::closed_fake_handles().size(), c.closed);
  }
}

}  // namespace
