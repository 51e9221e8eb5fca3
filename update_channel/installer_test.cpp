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
#include <condition_variable>
#include <future>
#include <mutex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "base/testing/log_capture.h"
#include "update_channel/installer_start_gate.h"
#include "update_channel/testing/fake_trust_and_shell.h"

namespace {

constexpr wchar_t kPath[] = L"C:\\Downloads\\QuorvaSetup.exe";
// The open file the caller hands over (never used as a handle here).
HANDLE const kFile = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xf11e));

// The host's window, as the owner of prompts (never used as a window here).
HWND const kOwner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x3a1d));

class InstallerTest : public testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }
  void TearDown() override { fake::Reset(); }

  InstallerStartGate gate_{kOwner};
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

// The platform's default revocation policy lets a signature verify when no
// revocation server answered; that is said on standard error, not refused.
TEST_F(InstallerTest, SaysWhenTheChainsRevocationCouldNotBeChecked) {
  constexpr char kLine[] =
      "Update channel: whether the installer's certificates are revoked could not be checked.";
  struct Case {
    const char* name;
    LONG status;
    DWORD chain_status;
    bool verifies;
    const char* line;  // null: none
  };
  const Case cases[] = {
      {"checked", 0, 0, true, nullptr},
      {"status unknown", 0, CERT_TRUST_REVOCATION_STATUS_UNKNOWN, true, kLine},
      {"offline", 0, CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_REVOCATION_STATUS_UNKNOWN, true,
       kLine},
      {"another chain remark", 0, CERT_TRUST_IS_NOT_TIME_NESTED, true, nullptr},
      // Refused, and said so by the rule that refused.
      {"refused", static_cast<LONG>(CERT_E_REVOCATION_FAILURE),
       CERT_TRUST_REVOCATION_STATUS_UNKNOWN, false,
       "Update channel: installer refused by the signature rule: the system's verification "
       "answered 0x800B010E."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    fake::behaviour().verify_status = c.status;
    fake::behaviour().chain_error_status = c.chain_status;
    base::testing::ScopedLogCapture log;
    EXPECT_EQ(VerifyEmbeddedSignature(kPath, kFile, nullptr), c.verifies);
    EXPECT_EQ(log.lines(), c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
  }
}

TEST_F(InstallerTest, StartCreatesTheInstallerOutsideTheJobWithoutArgumentsOrHandles) {
  fake::behaviour().create_process_error = 0;

  EXPECT_TRUE(StartInstaller(kPath, gate_));

  ASSERT_EQ(fake::process_calls().size(), 1u);
  const fake::ProcessCall call = fake::process_calls()[0];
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

  // Both handles it got are closed, it may come to the front, and no shell
  // is asked as well.
  EXPECT_EQ(fake::closed_fake_handles(),
            (std::vector<HANDLE>{fake::kThreadHandle, fake::kProcessHandle}));
  EXPECT_EQ(fake::foreground_grants(), std::vector<DWORD>{fake::kProcessId});
  EXPECT_EQ(fake::desktop_shell_requests(), 0);
  EXPECT_TRUE(fake::shell_calls().empty());
}

// An installer that needs elevation, or that the job may not let go of, goes
// to the desktop shell's process (never a member of our job); only one that
// needs elevation falls back on the shell in this process. Here the desktop
// shell is never reachable: its start is shown under Wine for real.
TEST_F(InstallerTest, OnlyWhatCannotBeCreatedHereGoesToTheShells) {
  struct Case {
    const char* name;
    DWORD create_error;
    BOOL shell_result;
    HANDLE shell_process;
    bool started;
    int desktop_requests;
    size_t shell_calls;
    size_t closed;
    std::vector<DWORD> foreground_grants;
  };
  const Case cases[] = {
      {"created", 0, TRUE, nullptr, true, 0, 0, 2, {fake::kProcessId}},
      {"elevation, shell starts it",
       740,
       TRUE,
       fake::kProcessHandle,
       true,
       1,
       1,
       1,
       {fake::kProcessId}},
      {"elevation, shell starts it without a handle", 740, TRUE, nullptr, true, 1, 1, 0, {}},
      {"elevation, shell fails but left a handle",
       740,
       FALSE,
       fake::kProcessHandle,
       false,
       1,
       1,
       1,
       {}},
      {"elevation, shell fails", 740, FALSE, nullptr, false, 1, 1, 0, {}},
      // Breakaway refused (an outer job that does not allow it): never
      // started from here, where the host's exit would kill it.
      {"access denied", ERROR_ACCESS_DENIED, TRUE, fake::kProcessHandle, false, 1, 0, 0, {}},
      {"missing file", ERROR_FILE_NOT_FOUND, TRUE, fake::kProcessHandle, false, 0, 0, 0, {}},
      {"not a program", ERROR_BAD_EXE_FORMAT, TRUE, fake::kProcessHandle, false, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Reset();
    fake::behaviour().create_process_error = c.create_error;
    fake::behaviour().shell_result = c.shell_result;
    fake::behaviour().process_handle = c.shell_process;

    EXPECT_EQ(StartInstaller(kPath, gate_), c.started);
    EXPECT_EQ(fake::process_calls().size(), 1u);
    EXPECT_EQ(fake::desktop_shell_requests(), c.desktop_requests);
    ASSERT_EQ(fake::shell_calls().size(), c.shell_calls);
    EXPECT_EQ(fake::closed_fake_handles().size(), c.closed);
    EXPECT_EQ(fake::foreground_grants(), c.foreground_grants);
    if (c.shell_calls == 1) {
      // The shell opens the same file with "open" and no arguments, owned
      // by the host's window so the prompt comes up in front of it; it
      // returns once the start is done, shows no error box of its own, and
      // hands over the process handle (to let it come to the front, then
      // close it).
      const fake::ShellCall call = fake::shell_calls()[0];
      EXPECT_EQ(call.verb, L"open");
      EXPECT_EQ(call.file, kPath);
      EXPECT_EQ(call.info.cbSize, sizeof(SHELLEXECUTEINFOW));
      EXPECT_EQ(call.info.hwnd, kOwner);
      EXPECT_EQ(call.info.fMask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC |
                                                    SEE_MASK_FLAG_NO_UI));
      EXPECT_EQ(call.info.lpParameters, nullptr);
      EXPECT_EQ(call.info.nShow, SW_SHOWNORMAL);
    }
  }
}

TEST_F(InstallerTest, AClosedGateStartsNothingAndClosingWaitsOnlyForACreation) {
  for (const DWORD create_error : {0UL, 740UL, static_cast<unsigned long>(ERROR_ACCESS_DENIED)}) {
    SCOPED_TRACE(create_error);
    fake::Reset();
    fake::behaviour().create_process_error = create_error;
    InstallerStartGate closed(kOwner);
    closed.Close();
    EXPECT_FALSE(StartInstaller(kPath, closed));
    EXPECT_TRUE(fake::process_calls().empty());
    EXPECT_EQ(fake::desktop_shell_requests(), 0);
    EXPECT_TRUE(fake::shell_calls().empty());
  }

  // A creation under way when the gate closes: Close returns only after it.
  InstallerStartGate slow_gate(kOwner);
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

// The start of an installer that needs elevation waits for the consent
// prompt. The gate is not held across it, so closing returns at once; the
// start that was under way is the only one, and none follows.
TEST_F(InstallerTest, ClosingWhileAPromptIsUpReturnsAtOnceAndStartsNothingMore) {
  fake::behaviour().create_process_error = 740;
  fake::behaviour().shell_result = FALSE;  // the user says no, late
  std::mutex mutex;
  std::condition_variable changed;
  bool prompt_up = false;
  bool answered = false;
  fake::behaviour().during_start = [&](const std::wstring&) {
    std::unique_lock<std::mutex> hold(mutex);
    prompt_up = true;
    changed.notify_all();
    changed.wait(hold, [&] { return answered; });
  };

  std::atomic<bool> started{true};
  std::thread worker([&] { started = StartInstaller(kPath, gate_); });
  {
    std::unique_lock<std::mutex> hold(mutex);
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return prompt_up; }));
  }
  // Were closing to wait for the prompt, it would never return here: the
  // prompt is answered only after it.
  std::promise<void> closed;
  std::future<void> closing = closed.get_future();
  std::thread closer([&] {
    gate_.Close();
    closed.set_value();
  });
  EXPECT_EQ(closing.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "closing waits for the consent prompt";
  {
    std::lock_guard<std::mutex> hold(mutex);
    answered = true;
  }
  changed.notify_all();
  closer.join();
  worker.join();

  EXPECT_FALSE(started);
  EXPECT_EQ(fake::process_calls().size(), 1u);
  EXPECT_EQ(fake::shell_calls().size(), 1u);
  EXPECT_EQ(fake::desktop_shell_requests(), 1);
}

}  // namespace
