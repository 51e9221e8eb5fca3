// The structures VerifySignature and StartInstaller hand to the system, seen
// through recording stand-ins for the imported functions.

#include "update_windows/installer_launcher.h"
#include "update_windows/trust_verification.h"

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <objbase.h>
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
#include "base/unique_resource.h"
#include "testing/temporary_folder.h"
#include "update_windows/installer_start_gate.h"
#include "update_windows/testing/fake_trust_and_shell.h"

namespace quorva {

namespace {

constexpr wchar_t kPath[] = L"C:\\Downloads\\QuorvaSetup.exe";
// The open file the caller hands over (never used as a handle here).
HANDLE const kFile = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0xf11e));

// The host's window, as the owner of prompts (never used as a window here).
HWND const kOwner = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x3a1d));

// Whether the file at |path| can be opened for writing now; the error when
// it cannot.
DWORD WriteOpenError(const std::wstring& path) {
  const UniqueFileHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  return writer.is_valid() ? ERROR_SUCCESS : GetLastError();
}

class InstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    // The installer as the caller holds it: a real file, open for reading
    // and shared for reading only.
    ASSERT_TRUE(UniqueFileHandle(CreateFileW(held_path_.c_str(), GENERIC_WRITE, 0, nullptr,
                                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr))
                    .is_valid());
    file_ = UniqueFileHandle(CreateFileW(held_path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file_.is_valid());
    quorva_testing::ResetFakes();
  }
  void TearDown() override {
    // A desktop shell's call may still be on its way out of the fakes.
    ASSERT_TRUE(quorva_testing::WaitForProductThreads(30000));
    quorva_testing::ResetFakes();
  }

  InstallerStartGate gate_{kOwner};
  const quorva_testing::ScopedTemporaryFolder folder_{L"quorva-launcher-"};
  const std::wstring held_path_ = folder_.File(L"QuorvaSetup.exe");
  UniqueFileHandle file_;
};

TEST_F(InstallerTest, VerifyPassesTheFullTrustRecordThenClosesIt) {
  EXPECT_EQ(VerifySignature(kPath, kFile).status, 0);

  const auto& calls = quorva_testing::trust_calls();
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
  EXPECT_EQ(calls[1].data.hWVTStateData, quorva_testing::kStateHandle);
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
    quorva_testing::ResetFakes();
    quorva_testing::behaviour().verify_status = status;

    EXPECT_EQ(VerifySignature(kPath, kFile).status, status);

    const auto& calls = quorva_testing::trust_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_VERIFY));
    EXPECT_EQ(calls[1].data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_CLOSE));
    EXPECT_EQ(calls[1].data.hWVTStateData, quorva_testing::kStateHandle);
  }
}

// The platform's default revocation policy lets a signature verify when no
// revocation server answered; the chain's state says so.
TEST_F(InstallerTest, ReadsWhetherTheChainsRevocationCouldNotBeChecked) {
  struct Case {
    const char* name;
    LONG status;
    DWORD chain_status;
    bool unchecked;
  };
  const Case cases[] = {
      {"checked", 0, 0, false},
      {"status unknown", 0, CERT_TRUST_REVOCATION_STATUS_UNKNOWN, true},
      {"offline", 0, CERT_TRUST_IS_OFFLINE_REVOCATION | CERT_TRUST_REVOCATION_STATUS_UNKNOWN, true},
      {"another chain remark", 0, CERT_TRUST_IS_NOT_TIME_NESTED, false},
      // Refused: nothing more is read.
      {"refused", static_cast<LONG>(CERT_E_REVOCATION_FAILURE),
       CERT_TRUST_REVOCATION_STATUS_UNKNOWN, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorva_testing::ResetFakes();
    quorva_testing::behaviour().verify_status = c.status;
    quorva_testing::behaviour().chain_error_status = c.chain_status;
    quorva_testing::ScopedLogCapture log;
    const SignatureFacts facts = VerifySignature(kPath, kFile);
    EXPECT_EQ(facts.status, c.status);
    EXPECT_EQ(facts.revocation_unchecked, c.unchecked);
    EXPECT_FALSE(facts.signer.has_value());  // the fake chain holds no certificate
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST_F(InstallerTest, StartCreatesTheInstallerOutsideTheJobWithoutArgumentsOrHandles) {
  quorva_testing::behaviour().create_process_error = 0;

  EXPECT_TRUE(StartInstaller(kPath, file_.get(), gate_));

  ASSERT_EQ(quorva_testing::process_calls().size(), 1u);
  const quorva_testing::ProcessCall call = quorva_testing::process_calls()[0];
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
  // In its own folder, never the host's (which it may be about to replace).
  EXPECT_EQ(call.current_directory, std::wstring(L"C:\\Downloads"));
  EXPECT_EQ(call.startup.cb, sizeof(STARTUPINFOW));
  EXPECT_EQ(call.startup.wShowWindow, SW_SHOWNORMAL);
  EXPECT_TRUE(call.startup.dwFlags & STARTF_USESHOWWINDOW);
  EXPECT_FALSE(call.startup.dwFlags & STARTF_USESTDHANDLES);

  // Both handles it got are closed, it may come to the front, and no shell
  // is asked as well.
  EXPECT_EQ(quorva_testing::closed_fake_handles(),
            (std::vector<HANDLE>{quorva_testing::kThreadHandle, quorva_testing::kProcessHandle}));
  EXPECT_EQ(quorva_testing::foreground_grants(), std::vector<DWORD>{quorva_testing::kProcessId});
  EXPECT_EQ(quorva_testing::desktop_shell_requests(), 0);
  EXPECT_TRUE(quorva_testing::shell_calls().empty());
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
      {"created", 0, TRUE, nullptr, true, 0, 0, 2, {quorva_testing::kProcessId}},
      {"elevation, shell starts it",
       740,
       TRUE,
       quorva_testing::kProcessHandle,
       true,
       1,
       1,
       1,
       {quorva_testing::kProcessId}},
      {"elevation, shell starts it without a handle", 740, TRUE, nullptr, true, 1, 1, 0, {}},
      {"elevation, shell fails but left a handle",
       740,
       FALSE,
       quorva_testing::kProcessHandle,
       false,
       1,
       1,
       1,
       {}},
      {"elevation, shell fails", 740, FALSE, nullptr, false, 1, 1, 0, {}},
      // Breakaway refused (an outer job that does not allow it): never
      // started from here, where the host's exit would kill it.
      {"access denied",
       ERROR_ACCESS_DENIED,
       TRUE,
       quorva_testing::kProcessHandle,
       false,
       1,
       0,
       0,
       {}},
      {"missing file",
       ERROR_FILE_NOT_FOUND,
       TRUE,
       quorva_testing::kProcessHandle,
       false,
       0,
       0,
       0,
       {}},
      {"not a program",
       ERROR_BAD_EXE_FORMAT,
       TRUE,
       quorva_testing::kProcessHandle,
       false,
       0,
       0,
       0,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    quorva_testing::ResetFakes();
    quorva_testing::behaviour().create_process_error = c.create_error;
    quorva_testing::behaviour().shell_result = c.shell_result;
    quorva_testing::behaviour().process_handle = c.shell_process;

    EXPECT_EQ(StartInstaller(kPath, file_.get(), gate_), c.started);
    EXPECT_EQ(quorva_testing::process_calls().size(), 1u);
    EXPECT_EQ(quorva_testing::desktop_shell_requests(), c.desktop_requests);
    ASSERT_EQ(quorva_testing::shell_calls().size(), c.shell_calls);
    EXPECT_EQ(quorva_testing::closed_fake_handles().size(), c.closed);
    EXPECT_EQ(quorva_testing::foreground_grants(), c.foreground_grants);
    if (c.shell_calls == 1) {
      // The shell opens the same file with "open" and no arguments, owned
      // by the host's window so the prompt comes up in front of it; it
      // returns once the start is done, shows no error box of its own, and
      // hands over the process handle (to let it come to the front, then
      // close it).
      const quorva_testing::ShellCall call = quorva_testing::shell_calls()[0];
      EXPECT_EQ(call.verb, L"open");
      EXPECT_EQ(call.file, kPath);
      EXPECT_EQ(call.info.cbSize, sizeof(SHELLEXECUTEINFOW));
      EXPECT_EQ(call.info.hwnd, kOwner);
      EXPECT_EQ(call.info.fMask, static_cast<ULONG>(SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC |
                                                    SEE_MASK_FLAG_NO_UI));
      EXPECT_EQ(call.info.lpParameters, nullptr);
      EXPECT_EQ(call.directory, std::wstring(L"C:\\Downloads"));
      EXPECT_EQ(call.info.nShow, SW_SHOWNORMAL);
    }
  }
}

TEST_F(InstallerTest, AClosedGateStartsNothingAndClosingWaitsOnlyForACreation) {
  for (const DWORD create_error : {0UL, 740UL, static_cast<unsigned long>(ERROR_ACCESS_DENIED)}) {
    SCOPED_TRACE(create_error);
    quorva_testing::ResetFakes();
    quorva_testing::behaviour().create_process_error = create_error;
    InstallerStartGate closed(kOwner);
    closed.Close();
    EXPECT_FALSE(StartInstaller(kPath, file_.get(), closed));
    EXPECT_TRUE(quorva_testing::process_calls().empty());
    EXPECT_EQ(quorva_testing::desktop_shell_requests(), 0);
    EXPECT_TRUE(quorva_testing::shell_calls().empty());
  }

  // A creation under way when the gate closes: Close returns only after it.
  // The creation goes on only once the test has seen the closing wait.
  InstallerStartGate slow_gate(kOwner);
  std::promise<void> in_start;
  std::promise<void> go_on;
  std::atomic<bool> start_done{false};
  std::thread starter([&] {
    slow_gate.PassIfOpen([&] {
      in_start.set_value();
      go_on.get_future().wait();
      start_done = true;
      return true;
    });
  });
  in_start.get_future().wait();
  std::atomic<bool> closed{false};
  bool start_done_when_closed = false;
  std::thread closer([&] {
    slow_gate.Close();
    start_done_when_closed = start_done;
    closed = true;
  });
  EXPECT_FALSE(closed);
  go_on.set_value();
  closer.join();
  starter.join();
  EXPECT_TRUE(start_done_when_closed);
}

// The start of an installer that needs elevation waits for the consent
// prompt. The gate is not held across it, so closing returns at once; the
// start that was under way is the only one, and none follows.
TEST_F(InstallerTest, ClosingWhileAPromptIsUpReturnsAtOnceAndStartsNothingMore) {
  quorva_testing::behaviour().create_process_error = 740;
  quorva_testing::behaviour().shell_result = FALSE;  // the user says no, late
  std::mutex mutex;
  std::condition_variable changed;
  bool prompt_up = false;
  bool answered = false;
  quorva_testing::behaviour().during_start = [&](const std::wstring&) {
    std::unique_lock<std::mutex> hold(mutex);
    prompt_up = true;
    changed.notify_all();
    changed.wait(hold, [&] { return answered; });
  };

  std::atomic<bool> started{true};
  std::thread worker([&] { started = StartInstaller(kPath, file_.get(), gate_); });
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
  EXPECT_EQ(quorva_testing::process_calls().size(), 1u);
  EXPECT_EQ(quorva_testing::shell_calls().size(), 1u);
  EXPECT_EQ(quorva_testing::desktop_shell_requests(), 1);
}

constexpr char kNoProcessLine[] =
    "Update channel: the desktop shell took the installer, but no process of it started within "
    "120 s (declined, blocked or not answered); it is taken as not started.";
constexpr char kNoAnswerLine[] =
    "Update channel: the desktop shell did not answer within 120 s; the installer is taken as "
    "not started.";

// The desktop shell answers that it took a start also when the user declines
// the consent prompt or SmartScreen blocks the file: the start is true only
// once a new process of that very file shows up, within 120 s of the fake
// clock.
TEST_F(InstallerTest, ADesktopShellStartIsTrueOnlyOnceItsProcessIsSeen) {
  struct Case {
    const char* name;
    std::vector<quorva_testing::FakeProcess> processes;
    bool started;
  };
  const Case cases[] = {
      {"accepted at once", {{kPath, 0, false}}, true},
      {"consent given after 100 s", {{kPath, 100000, false}}, true},
      {"image reported in another case", {{L"c:\\downloads\\quorvasetup.EXE", 500, false}}, true},
      {"declined: nothing starts", {}, false},
      {"blocked: only SmartScreen's own process starts",
       {{L"C:\\Windows\\System32\\smartscreen.exe", 0, false}},
       false},
      {"consent given after the bound", {{kPath, 121000, false}}, false},
      {"only a run of the same file from before", {{kPath, 0, true}}, false},
      {"the same name in another folder", {{L"C:\\Temp\\QuorvaSetup.exe", 0, false}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(quorva_testing::WaitForProductThreads(30000));
    quorva_testing::ResetFakes();
    quorva_testing::behaviour().create_process_error = ERROR_ACCESS_DENIED;  // an outer job
    quorva_testing::behaviour().desktop_shell_result = S_OK;
    quorva_testing::behaviour().fake_clock = true;
    quorva_testing::behaviour().processes = c.processes;
    quorva_testing::ScopedLogCapture log;

    EXPECT_EQ(StartInstaller(kPath, file_.get(), gate_), c.started);

    EXPECT_EQ(log.lines(),
              c.started ? std::vector<std::string>{} : std::vector<std::string>{kNoProcessLine});
    ASSERT_EQ(quorva_testing::desktop_shell_calls().size(), 1u);
    const quorva_testing::DesktopShellCall call = quorva_testing::desktop_shell_calls()[0];
    EXPECT_EQ(call.file, kPath);
    EXPECT_TRUE(call.no_arguments);
    EXPECT_EQ(call.directory, std::wstring(L"C:\\Downloads"));
    EXPECT_EQ(call.operation, std::wstring(L"open"));
    EXPECT_EQ(call.show, SW_SHOWNORMAL);
    // No fallback on the shell in this process.
    EXPECT_TRUE(quorva_testing::shell_calls().empty());

    // The call ran on a thread of its own, in an apartment of its own that it
    // left again; this thread entered none.
    ASSERT_TRUE(quorva_testing::WaitForProductThreads(30000));
    EXPECT_NE(call.thread, GetCurrentThreadId());
    const std::vector<quorva_testing::ComCall> com = quorva_testing::com_calls();
    ASSERT_EQ(com.size(), 2u);
    EXPECT_EQ(com[0].thread, call.thread);
    EXPECT_TRUE(com[0].start);
    EXPECT_EQ(com[0].flags, static_cast<DWORD>(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
    EXPECT_EQ(com[1].thread, call.thread);
    EXPECT_FALSE(com[1].start);
  }

  // A start path in "\\?\" form: the system reports the image without it.
  quorva_testing::ResetFakes();
  quorva_testing::behaviour().create_process_error = ERROR_ACCESS_DENIED;
  quorva_testing::behaviour().desktop_shell_result = S_OK;
  quorva_testing::behaviour().fake_clock = true;
  quorva_testing::behaviour().processes = {{L"C:\\Downloads\\CON.exe", 0, false}};
  EXPECT_TRUE(StartInstaller(L"\\\\?\\C:\\Downloads\\CON.exe", file_.get(), gate_));
  ASSERT_EQ(quorva_testing::desktop_shell_calls().size(), 1u);
  EXPECT_EQ(quorva_testing::desktop_shell_calls()[0].directory, std::wstring(L"C:\\Downloads"));
}

// A shell that refuses the start is no desktop shell: one that needs
// elevation goes on to the shell in this process, as when there is none.
TEST_F(InstallerTest, ADesktopShellThatRefusesIsPassedOverForTheShellHere) {
  quorva_testing::behaviour().create_process_error = 740;  // ERROR_ELEVATION_REQUIRED
  quorva_testing::behaviour().desktop_shell_result = S_OK;
  quorva_testing::behaviour().desktop_shell_execute_result = E_ACCESSDENIED;
  quorva_testing::behaviour().fake_clock = true;
  quorva_testing::ScopedLogCapture log;

  EXPECT_TRUE(StartInstaller(kPath, file_.get(), gate_));

  EXPECT_EQ(quorva_testing::desktop_shell_calls().size(), 1u);
  EXPECT_EQ(quorva_testing::shell_calls().size(), 1u);
  EXPECT_TRUE(log.lines().empty());
}

// A desktop shell that never answers holds the start for the bound alone:
// then it is false, and the next start goes through while the shell's call
// still hangs on its own thread.
TEST_F(InstallerTest, AHungDesktopShellIsFalseAfterTheBoundAndHoldsUpNothingElse) {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  bool returned = false;
  quorva_testing::behaviour().create_process_error = ERROR_ACCESS_DENIED;
  quorva_testing::behaviour().desktop_shell_result = S_OK;
  quorva_testing::behaviour().fake_clock = true;
  quorva_testing::behaviour().during_desktop_shell_start = [&](const std::wstring&) {
    std::unique_lock<std::mutex> hold(mutex);
    changed.wait(hold, [&] { return released; });
    returned = true;
  };
  quorva_testing::ScopedLogCapture log;

  EXPECT_FALSE(StartInstaller(kPath, file_.get(), gate_));
  EXPECT_EQ(log.lines(), std::vector<std::string>{kNoAnswerLine});

  quorva_testing::behaviour().create_process_error = 0;
  EXPECT_TRUE(StartInstaller(kPath, file_.get(), gate_));
  EXPECT_EQ(quorva_testing::process_calls().size(), 2u);
  {
    std::lock_guard<std::mutex> hold(mutex);
    EXPECT_FALSE(returned);
    released = true;
  }
  changed.notify_all();
  // The abandoned call still leaves its apartment once it returns.
  ASSERT_TRUE(quorva_testing::WaitForProductThreads(30000));
  const std::vector<quorva_testing::ComCall> com = quorva_testing::com_calls();
  ASSERT_EQ(com.size(), 2u);
  EXPECT_FALSE(com[1].start);
}

// A start handed to a shell that returns only after the bound (a consent
// prompt answered late, a shell that hung) is false, and the file stays held
// until that call returns: whatever the shell opens then, also after the
// caller has closed its own handle, is the file that was checked. The shell
// in this process, used where there is no desktop shell, has the same bound.
TEST_F(InstallerTest, AShellStartThatReturnsAfterTheBoundStillOpensTheCheckedFile) {
  constexpr char kOwnShellLine[] =
      "Update channel: the shell did not return from the installer's start within 120 s; it is "
      "taken as not started.";
  struct Case {
    const char* name;
    DWORD create_error;
    HRESULT desktop_shell;
    bool hang_in_desktop_shell;  // else in ShellExecuteExW
    const char* line;
  };
  const Case cases[] = {
      {"the desktop shell", ERROR_ACCESS_DENIED, S_OK, true, kNoAnswerLine},
      {"the shell in this process", 740, REGDB_E_CLASSNOTREG, false, kOwnShellLine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(quorva_testing::WaitForProductThreads(30000));
    quorva_testing::ResetFakes();
    UniqueFileHandle caller_file(CreateFileW(held_path_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
    ASSERT_TRUE(caller_file.is_valid());
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    DWORD late_write_error = ERROR_SUCCESS;
    const auto hang = [&](const std::wstring&) {
      std::unique_lock<std::mutex> hold(mutex);
      changed.wait(hold, [&] { return released; });
      // The shell opens the file only now.
      late_write_error = WriteOpenError(held_path_);
    };
    quorva_testing::behaviour().create_process_error = c.create_error;
    quorva_testing::behaviour().desktop_shell_result = c.desktop_shell;
    quorva_testing::behaviour().fake_clock = true;
    if (c.hang_in_desktop_shell) {
      quorva_testing::behaviour().during_desktop_shell_start = hang;
    } else {
      quorva_testing::behaviour().during_start = hang;
    }
    quorva_testing::ScopedLogCapture log;

    EXPECT_FALSE(StartInstaller(kPath, caller_file.get(), gate_));
    EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});

    // The caller lets go of its handle once the call has answered; the file
    // the checks were made on and the one the shell opens stay the same.
    caller_file.reset();
    file_.reset();
    {
      std::lock_guard<std::mutex> hold(mutex);
      released = true;
    }
    changed.notify_all();
    ASSERT_TRUE(quorva_testing::WaitForProductThreads(30000));
    EXPECT_EQ(late_write_error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Once the shell's call has returned, the file is let go.
    EXPECT_EQ(WriteOpenError(held_path_), static_cast<DWORD>(ERROR_SUCCESS));
  }
}

}  // namespace

}  // namespace quorva
