// The structures VerifyEmbeddedSignature and StartInstaller hand to the
// system, seen through recording stand-ins for the imported functions.

#include "update_channel/installer.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <softpub.h>
// clang-format on

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

#include "update_channel/installer_start_gate.h"
#include "update_channel/testing/fake_trust_and_shell.h"

namespace {

constexpr wchar_t kPath[] = L"C:\\Downloads\\QuorvaSetup.exe";

class InstallerTest : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }
};

TEST_F(InstallerTest, VerifyPassesTheFullTrustRecordThenClosesIt) {
  EXPECT_TRUE(VerifyEmbeddedSignature(kPath));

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
    EXPECT_EQ(call.file_info.hFile, nullptr);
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

    EXPECT_FALSE(VerifyEmbeddedSignature(kPath));

    const auto& calls = fake::trust_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_VERIFY));
    EXPECT_EQ(calls[1].data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_CLOSE));
    EXPECT_EQ(calls[1].data.hWVTStateData, fake::kStateHandle);
  }
}

TEST_F(InstallerTest, StartCreatesTheInstallerOutsideTheJobWithoutArgumentsOrHandles) {
  fake::behaviour().create_process_error = 0;

  EXPECT_TRUE(StartInstaller(kPath));

  ASSERT_EQ(fake::process_calls().size(), 1u);
  const fake::ProcessCall& call = fake::process_calls()[0];
  // The program is named exactly; its command line is that path alone,
  // quoted, since it holds blanks (no argument for the installer).
  EXPECT_EQ(call.application, kPath);
  EXPECT_EQ(call.command_line, std::wstring(L"\"") + kPath + L"\"");
  // Out of the host's job, so it outlives the host; nothing else asked.
  EXPECT_EQ(call.creation_flags, static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB));
  EXPECT_FALSE(call.inherit_handles);
  EXPECT_FALSE(call.process_attributes);
  EXPECT_FALSE(call.thread_attributes);
  EXPECT_FALSE(call.environment);
  EXPECT_FALSE(call.current_directory);  // the host's current directory
  EXPECT_EQ(call.startup.cb, sizeof(STARTUPINFOW));
  EXPECT_EQ(call.startup.wShowWindow, SW_SHOWNORMAL);
  EXPECT_TRUE(call.startup.dwFlags & STARTF_USESHOWWINDOW);
  EXPECT_FALSE(call.startup.dwFlags & STARTF_USESTDHANDLES);

  // Both handles it got are closed, and the shell is not asked as well.
  EXPECT_EQ(fake::closed_fake_handles(),
            (std::vector<HANDLE>{fake::kThreadHandle, fake::kProcessHandle}));
  EXPECT_TRUE(fake::shell_calls().empty());
}

TEST_F(InstallerTest, OnlyAnInstallerThatNeedsElevationGoesToTheShell) {
  struct Case {
    const char* name;
    DWORD create_error;
    BOOL shell_result;
    HANDLE shell_process;
    bool started;
    size_t shell_calls;
    size_t closed;
  };
  const Case cases[] = {
      {"created", 0, TRUE, nullptr, true, 0, 2},
      {"elevation, shell starts it", 740, TRUE, fake::kProcessHandle, true, 1, 1},
      {"elevation, shell starts it without a handle", 740, TRUE, nullptr, true, 1, 0},
      {"elevation, shell fails but left a handle", 740, FALSE, fake::kProcessHandle, false, 1, 1},
      {"elevation, shell fails", 740, FALSE, nullptr, false, 1, 0},
      {"missing file", ERROR_FILE_NOT_FOUND, TRUE, fake::kProcessHandle, false, 0, 0},
      {"not a program", ERROR_BAD_EXE_FORMAT, TRUE, fake::kProcessHandle, false, 0, 0},
      // Breakaway refused (an outer job that does not allow it): not
      // started inside the job instead, where the host's exit would kill it.
      {"access denied", ERROR_ACCESS_DENIED, TRUE, fake::kProcessHandle, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    fake::behaviour().create_process_error = c.create_error;
    fake::behaviour().shell_result = c.shell_result;
    fake::behaviour().process_handle = c.shell_process;

    EXPECT_EQ(StartInstaller(kPath), c.started);
    EXPECT_EQ(fake::process_calls().size(), 1u);
    ASSERT_EQ(fake::shell_calls().size(), c.shell_calls);
    EXPECT_EQ(fake::closed_fake_handles().size(), c.closed);
    if (c.shell_calls == 1) {
      // The shell opens the same file with "open", asks for the process
      // handle (to close it) and passes no arguments.
      const fake::ShellCall& call = fake::shell_calls()[0];
      EXPECT_EQ(call.verb, L"open");
      EXPECT_EQ(call.file, kPath);
      EXPECT_EQ(call.info.cbSize, sizeof(SHELLEXECUTEINFOW));
      EXPECT_EQ(call.info.fMask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS));
      EXPECT_EQ(call.info.lpParameters, nullptr);
      EXPECT_EQ(call.info.nShow, SW_SHOWNORMAL);
    }
  }
}

TEST_F(InstallerTest, AClosedGateStopsTheStartAndClosingWaitsForOneUnderWay) {
  fake::behaviour().create_process_error = 0;
  InstallerStartGate gate;
  InstallerStartGate::SetForCurrentThread(&gate);

  EXPECT_TRUE(StartInstaller(kPath));
  gate.Close();
  EXPECT_FALSE(StartInstaller(kPath));
  EXPECT_EQ(fake::process_calls().size(), 1u);
  InstallerStartGate::SetForCurrentThread(nullptr);
  EXPECT_TRUE(StartInstaller(kPath));  // another thread's gate is not this one

  // A start under way when the gate closes: Close returns only after it.
  InstallerStartGate slow_gate;
  std::atomic<bool> in_start{false};
  std::atomic<bool> start_done{false};
  std::thread starter([&] {
    slow_gate.PassIfOpen([&] {
      in_start = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      start_done = true;
      return true;
    });
  });
  while (!in_start) {
    std::this_thread::yield();
  }
  slow_gate.Close();
  EXPECT_TRUE(start_done);
  starter.join();
}

}  // namespace
