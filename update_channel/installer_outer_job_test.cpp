// An installer started from inside an outer job that does not allow
// breakaway, as some launchers run their programs: the job refuses to let a
// child of ours go, so the desktop shell's own process starts it, and it is
// not a member of that job. Real calls under the system (Wine here); this
// program puts itself into such a job, so it holds this one test alone.

#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <exdisp.h>
#include <objbase.h>
// clang-format on

#include <string>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "update_windows/installer_launcher.h"
#include "update_windows/installer_start_gate.h"
#include "update_channel/testing/installer_fixtures.h"
#include "testing/temporary_folder.h"

namespace quorva {

namespace {

using quorva_testing::FixturePath;

// A Windows desktop has its shell from logon. Wine starts its desktop
// process when a program first asks for the desktop window, and makes the
// shell windows reachable a moment later. This program runs with a Wine
// server of its own (run_in_own_wine_server.sh), so it starts the desktop
// itself, before it joins its job: asks for it and waits.
bool WaitForDesktopShell() {
  GetDesktopWindow();
  const ULONGLONG deadline = GetTickCount64() + 30000;
  while (GetTickCount64() < deadline) {
    IShellWindows* shell_windows = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_IShellWindows, reinterpret_cast<void**>(&shell_windows)))) {
      shell_windows->Release();
      return true;
    }
    Sleep(100);
  }
  return false;
}

bool IsInJob(DWORD process_id, HANDLE job) {
  const quorva::UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process_id));
  BOOL in_job = FALSE;
  EXPECT_TRUE(process.is_valid()) << "process " << process_id << " is gone";
  EXPECT_TRUE(IsProcessInJob(process.get(), job, &in_job));
  return in_job != FALSE;
}

TEST(OuterJobTest, TheDesktopShellStartsWhatTheJobWillNotLetGo) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ASSERT_TRUE(WaitForDesktopShell()) << "no desktop shell";
  // Kill-on-close and no breakaway. Never closed: closing it would end this
  // program; the process's end closes it, ending whatever is still inside.
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  ASSERT_TRUE(
      SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)));
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));

  const quorva_testing::ScopedTemporaryFolder folder(L"quorva-outer-job-");
  const std::wstring installer = folder.File(L"Setup.exe");
  const std::wstring in_job_copy = folder.File(L"InJob.exe");
  ASSERT_TRUE(CopyFileW(FixturePath(L"signed_installer.exe").c_str(), installer.c_str(), FALSE));
  ASSERT_TRUE(CopyFileW(FixturePath(L"signed_installer.exe").c_str(), in_job_copy.c_str(), FALSE));

  // True only once the shell's process of the installer was seen, so the
  // installer has written its marker or is about to.
  const quorva::UniqueFileHandle held(CreateFileW(installer.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                  nullptr));
  ASSERT_TRUE(held.is_valid());
  InstallerStartGate gate(nullptr);
  EXPECT_TRUE(StartInstaller(installer, held.get(), gate));
  const DWORD started = quorva_testing::WaitForStartedInstaller(installer);
  ASSERT_NE(started, 0u) << "the installer was not started";
  EXPECT_FALSE(IsInJob(started, job));
  EXPECT_EQ(quorva_testing::StartedInstallerWorkingFolder(installer), folder.path());

  // The control: a child this program creates itself is in the job.
  std::wstring command_line = L"\"" + in_job_copy + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessW(in_job_copy.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0,
                             nullptr, nullptr, &startup, &child));
  const quorva::UniqueHandle child_process(child.hProcess);
  const quorva::UniqueHandle child_thread(child.hThread);
  EXPECT_TRUE(IsInJob(child.dwProcessId, job));
  quorva_testing::FinishInstaller(in_job_copy, child.dwProcessId);

  quorva_testing::FinishInstaller(installer, started);
  CoUninitialize();
}

}  // namespace

}  // namespace quorva
