// "launchInstaller" and the installer's own record: a version the installer
// rolled back after it failed to start (FailedVersion, written by the
// installer under HKCU) is not started again; a newer one is. Read through
// the real registry, in a Wine prefix of this test's own (the launcher), on
// installers signed at build time.
//
// This test program is unsigned and has no version block, so the update
// channel accepts any verified signature and any version here: what refuses
// is the record alone.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "installer_steps/installer_steps.h"
#include "testing/temporary_folder.h"
#include "update_channel/testing/installer_fixtures.h"
#include "update_channel/testing/recording_process_start.h"
#include "update_channel/testing/update_call.h"
#include "update_channel/update_call_handler.h"
#include "update_windows/installer_start_gate.h"
#include "update_windows/publisher_identity.h"

namespace quorva {

namespace {

using quorva_testing::FixturePath;

// Sets the record's FailedVersion as the installer does (REG_SZ), or as
// another type, or deletes it.
void SetFailedVersion(DWORD type, const void* data, DWORD bytes) {
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kRecordKey,
                              RecordValueName(RecordValue::kFailedVersion), type, data, bytes),
            ERROR_SUCCESS);
}
void SetFailedVersion(const std::wstring& text) {
  SetFailedVersion(REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}
void DeleteFailedVersion() {
  const LSTATUS status = ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kRecordKey,
                                              RecordValueName(RecordValue::kFailedVersion));
  ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND);
}

TEST(FailedVersionTest, TheVersionThatFailedToStartIsNotStartedAgain) {
  const std::wstring refused_line =
      L"Update channel: installer refused by the failed-version rule: its 2.0.0.0 did not start "
      L"after it was last installed and was rolled back.";
  struct Case {
    const char* name;
    void (*record)();
    const wchar_t* installer;
    bool started;
  };
  static const DWORD kNumber = 2;
  const Case cases[] = {
      {"the failed version", [] { SetFailedVersion(L"2.0.0.0"); }, L"version-equal_installer.exe",
       false},
      {"a newer one", [] { SetFailedVersion(L"2.0.0.0"); }, L"version-higher_installer.exe", true},
      {"no record", [] { DeleteFailedVersion(); }, L"version-equal_installer.exe", true},
      {"a value that is no version", [] { SetFailedVersion(L"2.0.0.0 (rolled back)"); },
       L"version-equal_installer.exe", true},
      {"a value of another type", [] { SetFailedVersion(REG_DWORD, &kNumber, sizeof(kNumber)); },
       L"version-equal_installer.exe", true},
  };

  const quorva_testing::ScopedTemporaryFolder folder(L"quorva-failed-version-");
  SetEnvironmentVariableW(L"TEST_INSTALLER_WAIT_MS", L"0");
  InstallerStartGate gate(nullptr);
  OwnPublisher own_publisher;
  UpdateCallHandler handler(gate, own_publisher);
  std::vector<std::wstring> started;
  int copies = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.record();
    const std::wstring copy = folder.File(std::to_wstring(++copies) + L"-" + c.installer);
    ASSERT_TRUE(CopyFileW(FixturePath(c.installer).c_str(), copy.c_str(), FALSE));
    quorva_testing::ScopedLogCapture log;
    EXPECT_EQ(quorva_testing::CallWithPath(handler, "launchInstaller", copy), c.started)
        << "lines: " << ::testing::PrintToString(log.lines()) << "\nstarts the system refused: "
        << ::testing::PrintToString(quorva_testing::RefusedProcessStarts());
    if (c.started) {
      started.push_back(copy);
    } else {
      // (after the unsigned program's one line on its first call)
      ASSERT_FALSE(log.lines().empty());
      EXPECT_EQ(log.lines().back(), WideToUtf8Lossy(refused_line));
    }
  }
  DeleteFailedVersion();
  EXPECT_EQ(quorva_testing::CreatedPrograms(), started);
  for (const std::wstring& copy : started) {
    quorva_testing::WaitForProcessEnd(quorva_testing::WaitForStartedInstaller(copy));
  }
}

}  // namespace

}  // namespace quorva
