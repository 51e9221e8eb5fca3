// Whole runs of the engine program (the test build) with the real steps, as
// the installer and the uninstall entry start it: a silent first install, an
// update whose new version crashes after its window showed (rolled back,
// recorded as failed), a good update, an uninstall started from the install
// folder, and a command line it does not understand. The application is the
// fake of testing/fake_app.cpp in two versions.

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "installer_engine/folder_holders.h"
#include "installer_engine/folder_operations.h"
#include "installer_engine/install_registry.h"
#include "installer_engine/payload_staging.h"
#include "installer_engine/start_menu_shortcut.h"
#include "installer_engine/testing/engine_test_support.h"
#include "testing/temporary_folder.h"
#include "testing/text_files.h"

namespace quorva_testing {
namespace {

std::wstring BuildFolder() {
  wchar_t own[MAX_PATH];
  GetModuleFileNameW(nullptr, own, MAX_PATH);
  return quorva::ParentFolder(own);
}

// The payload of version 7.0.0.|build| as the installer unpacks it: the
// application, the engine as uninstall.exe, a data file, the manifest.
class PayloadOfVersion {
 public:
  explicit PayloadOfVersion(int build) {
    const std::wstring bin = BuildFolder();
    Copy(bin + L"\\installer_engine_fake_app_" + std::to_wstring(build) + L".exe",
         L"quorva_ai.exe");
    Copy(bin + L"\\installer_engine_test_hooks.exe", L"uninstall.exe");
    quorva::MakeFolderPath(folder_.File(L"data"));
    WriteTextFile(folder_.File(L"data\\app.so"), "version " + std::to_string(build));
    Add(L"data\\app.so");
    WriteTextFile(folder_.File(L"install_manifest.txt"), manifest_);
  }
  const std::wstring& path() const { return folder_.path(); }

  // "<size> <digest>" of every file, the manifest included, by relative path.
  std::map<std::wstring, std::string> Files() const {
    std::map<std::wstring, std::string> files;
    for (const wchar_t* name :
         {L"quorva_ai.exe", L"uninstall.exe", L"data\\app.so", L"install_manifest.txt"}) {
      files[name] = SizeAndDigest(folder_.File(name));
    }
    return files;
  }

 private:
  void Copy(const std::wstring& from, const std::wstring& name) {
    CopyFileW(from.c_str(), folder_.File(name).c_str(), FALSE);
    Add(name);
  }
  void Add(const std::wstring& name) {
    manifest_ += SizeAndDigest(folder_.File(name)) + " " + quorva::WideToUtf8Lossy(name) + "\n";
  }

  ScopedTemporaryFolder folder_{L"quorva-payload-"};
  std::string manifest_;
};

// Starts |run| on a thread of its own with the test build's pause point
// |step| and its log set (the engine it starts inherits them), and returns
// once the run has stopped there ("<step>.reached") or the one deadline has
// passed.
std::thread RunPausedAt(const std::wstring& step, const ScopedTemporaryFolder& pauses,
                        const std::wstring& log, std::function<void()> run) {
  SetEnvironmentVariableW(L"QUORVA_INSTALLER_PAUSE_AT", step.c_str());
  SetEnvironmentVariableW(L"QUORVA_INSTALLER_PAUSE_DIR", pauses.path().c_str());
  SetEnvironmentVariableW(L"QUORVA_INSTALLER_LOG", log.c_str());
  std::thread running(std::move(run));
  const std::wstring reached = pauses.File(step + L".reached");
  for (int i = 0; i < 1200 && !quorva::Exists(reached); ++i) Sleep(100);
  SetEnvironmentVariableW(L"QUORVA_INSTALLER_PAUSE_AT", nullptr);
  SetEnvironmentVariableW(L"QUORVA_INSTALLER_PAUSE_DIR", nullptr);
  SetEnvironmentVariableW(L"QUORVA_INSTALLER_LOG", nullptr);
  return running;
}

// The details a test build wrote to |log| (UTF-16 lines), as UTF-8.
std::string LogText(const std::wstring& log) {
  const std::string text = ReadTextFile(log);
  return quorva::WideToUtf8Lossy(
      std::wstring(reinterpret_cast<const wchar_t*>(text.data()), text.size() / sizeof(wchar_t)));
}

std::map<std::wstring, std::string> FilesIn(const std::wstring& folder) {
  std::map<std::wstring, std::string> files;
  for (const wchar_t* name :
       {L"quorva_ai.exe", L"uninstall.exe", L"data\\app.so", L"install_manifest.txt"}) {
    if (quorva::Exists(folder + L"\\" + name)) files[name] = SizeAndDigest(folder + L"\\" + name);
  }
  return files;
}

// Answers the next message box titled |caption| (within 60 s) with OK and
// keeps its text.
class MessageBoxAnswerer {
 public:
  explicit MessageBoxAnswerer(const wchar_t* caption)
      : thread_([this, caption] {
          for (int i = 0; i < 600 && !stop_; ++i) {
            HWND box = FindWindowW(L"#32770", caption);
            if (box != nullptr) {
              wchar_t text[1024] = {};
              GetDlgItemTextW(box, 0xFFFF, text, 1024);
              text_ = quorva::WideToUtf8Lossy(text);
              PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
              return;
            }
            Sleep(100);
          }
        }) {}
  ~MessageBoxAnswerer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Once the box was answered (or 60 s passed).
  std::string text() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }

 private:
  std::atomic<bool> stop_{false};
  std::string text_;
  std::thread thread_;
};

class InstallerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorva::DeleteUninstallEntry();
    quorva::DeleteRecord();
    // The Start-menu entry without Wine's mirror of it in the Linux menus.
    SetEnvironmentVariableW(L"WINEDLLOVERRIDES", L"winemenubuilder.exe=d;mscoree,mshtml=");
    folder_ = work_.File(L"Programs\\Quorva AI");
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"QUORVA_FAKE_APP", nullptr);
    EndProcessesOf(folder_ + L"\\quorva_ai.exe");
    quorva::DeleteUninstallEntry();
    quorva::DeleteRecord();
    if (std::optional<std::wstring> shortcut = quorva::StartMenuShortcutPath()) {
      quorva::DeleteShortcut(*shortcut);
    }
  }

  // Runs |program| with |arguments| in |working_folder|; its exit code.
  static DWORD RunProgram(const std::wstring& program, const std::wstring& arguments,
                          const std::wstring& working_folder) {
    std::wstring command_line = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        working_folder.c_str(), &startup, &process)) {
      ADD_FAILURE() << "could not start " << quorva::WideToUtf8Lossy(program) << ": error "
                    << GetLastError();
      return 0xFFFFFFFF;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return code;
  }

  DWORD Install(const PayloadOfVersion& payload,
                const std::wstring& more = L"--test-watch-seconds=1") {
    return RunProgram(payload.path() + L"\\uninstall.exe",
                      L"install \"--payload=" + payload.path() + L"\" \"--folder=" + folder_ +
                          L"\" \"--publisher=Quorva Example AG\" " + more,
                      payload.path());
  }

  std::wstring Record(const wchar_t* name) {
    return quorva::ReadRecordValue(name).value_or(L"<none>");
  }

  // The folders uninstallers moved themselves to.
  static std::vector<std::wstring> MovedUninstallers() {
    wchar_t temporary[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temporary);
    const std::wstring folder = quorva::NormalizedFolder(temporary);
    std::vector<std::wstring> found_folders;
    WIN32_FIND_DATAW found;
    quorva::UniqueFind search(FindFirstFileW((folder + L"\\quorva-uninstall-*").c_str(), &found));
    if (!search) return found_folders;
    do {
      found_folders.push_back(folder + L"\\" + found.cFileName);
    } while (FindNextFileW(search.get(), &found));
    return found_folders;
  }

  static DWORD ExitCodeRecorded() {
    DWORD value = 0xFFFFFFFF;
    DWORD size = sizeof(value);
    RegGetValueW(HKEY_CURRENT_USER, quorva::kRecordKey, L"ExitCode", RRF_RT_REG_DWORD, nullptr,
                 &value, &size);
    return value;
  }

  std::vector<std::wstring> Siblings() {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    quorva::UniqueFind search(FindFirstFileW((work_.File(L"Programs\\*")).c_str(), &found));
    if (!search) return names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search.get(), &found));
    std::sort(names.begin(), names.end());
    return names;
  }

  ScopedTemporaryFolder work_{L"quorva-run-"};
  std::wstring folder_;
};

TEST_F(InstallerRunTest, InstallRollBackUpdateAndUninstall) {
  PayloadOfVersion first(1);
  PayloadOfVersion second(2);

  // A silent first install: the version whole, its entry, its record.
  ASSERT_EQ(Install(first, L"--silent"), 0u);
  EXPECT_EQ(FilesIn(folder_), first.Files());
  EXPECT_EQ(Siblings(), std::vector<std::wstring>{L"Quorva AI"});
  EXPECT_EQ(quorva::UninstallEntryVersion(), L"7.0.0.1");
  EXPECT_EQ(ExitCodeRecorded(), 0u);
  EXPECT_EQ(Record(L"Version"), L"7.0.0.1");
  EXPECT_EQ(Record(L"Run"), L"install");
  EXPECT_EQ(Record(L"SilentInstall"), L"7.0.0.1");
  std::optional<std::wstring> shortcut = quorva::StartMenuShortcutPath();
  ASSERT_TRUE(shortcut.has_value());
  EXPECT_TRUE(quorva::Exists(*shortcut));

  // A run for another folder that changes nothing there (its staging
  // folder cannot be made: a file of that name is in the way) leaves this
  // installation's entry and shortcut alone: they name this folder.
  const std::wstring other = work_.File(L"Other");
  ASSERT_TRUE(WriteTextFile(other + L".staging", ""));
  EXPECT_EQ(RunProgram(
                first.path() + L"\\uninstall.exe",
                L"install \"--payload=" + first.path() + L"\" \"--folder=" + other + L"\" --silent",
                first.path()),
            12u);
  EXPECT_TRUE(quorva::Exists(other + L".staging"));
  EXPECT_EQ(quorva::UninstallEntryVersion(), L"7.0.0.1");
  EXPECT_TRUE(quorva::Exists(*shortcut));

  // A normal update to a version that crashes after its window showed: the
  // message first, the previous version back and started, the failure
  // recorded.
  SetEnvironmentVariableW(L"QUORVA_FAKE_APP", L"window-then-exit 1000 0xC0000005");
  {
    MessageBoxAnswerer answer(L"Quorva AI Setup");
    EXPECT_EQ(Install(second, L"--test-watch-seconds=10"), 13u);
    EXPECT_THAT(answer.text(), ::testing::HasSubstr("7.0.0.2"));
  }
  EXPECT_EQ(FilesIn(folder_), first.Files());
  EXPECT_EQ(Siblings(), std::vector<std::wstring>{L"Quorva AI"});
  EXPECT_EQ(quorva::UninstallEntryVersion(), L"7.0.0.1");
  EXPECT_EQ(Record(L"FailedVersion"), L"7.0.0.2");
  EXPECT_EQ(Record(L"Version"), L"7.0.0.2");
  EXPECT_EQ(ExitCodeRecorded(), 13u);

  // A good update: kept, the previous version removed, the failure
  // forgotten, the version seen starting.
  SetEnvironmentVariableW(L"QUORVA_FAKE_APP", L"window");
  ASSERT_EQ(Install(second), 0u);
  EXPECT_EQ(EndProcessesOf(folder_ + L"\\quorva_ai.exe"), 1);
  EXPECT_EQ(FilesIn(folder_), second.Files());
  EXPECT_EQ(Siblings(), std::vector<std::wstring>{L"Quorva AI"});
  EXPECT_EQ(quorva::UninstallEntryVersion(), L"7.0.0.2");
  EXPECT_EQ(Record(L"FailedVersion"), L"<none>");
  EXPECT_EQ(Record(L"SeenStarting"), L"7.0.0.2");

  // While a file is in use, an uninstall removes nothing: the folder stays
  // whole, the uninstaller back in it, the entry naming it.
  {
    const quorva::UniqueFileHandle held(CreateFileW((folder_ + L"\\data\\app.so").c_str(),
                                                    GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held.is_valid());
    EXPECT_EQ(RunProgram(folder_ + L"\\uninstall.exe",
                         L"uninstall --silent --test-holder-seconds=1", folder_),
              11u);
  }
  EXPECT_EQ(FilesIn(folder_), second.Files());
  EXPECT_EQ(Siblings(), std::vector<std::wstring>{L"Quorva AI"});
  EXPECT_EQ(quorva::UninstallEntryVersion(), L"7.0.0.2");
  EXPECT_TRUE(quorva::Exists(*shortcut));
  EXPECT_EQ(ExitCodeRecorded(), 11u);
  EXPECT_EQ(Record(L"Run"), L"uninstall");

  // The uninstaller, started from the install folder as a person may start
  // it: everything goes, and its exit code is the run's own.
  EXPECT_EQ(RunProgram(folder_ + L"\\uninstall.exe", L"uninstall --silent", folder_), 0u);
  EXPECT_EQ(Siblings(), std::vector<std::wstring>{});
  EXPECT_FALSE(quorva::UninstallEntryVersion().has_value());
  EXPECT_EQ(Record(L"Run"), L"<none>");
  EXPECT_FALSE(quorva::Exists(*shortcut));

  // The uninstaller's moved copy stays in the temporary folder until a later
  // run of the engine removes it.
  const std::vector<std::wstring> moved = MovedUninstallers();
  ASSERT_FALSE(moved.empty());
  ASSERT_EQ(Install(first, L"--silent"), 0u);
  for (const std::wstring& folder : moved) {
    EXPECT_FALSE(quorva::Exists(folder)) << quorva::WideToUtf8Lossy(folder);
  }
}

// The test build's hooks, as the installer tests use them: a pause point
// inside staging (the application staged, nothing else yet) and the log.
TEST_F(InstallerRunTest, PausesWhereTheTestsAskAndLogsItsDetails) {
  PayloadOfVersion first(1);
  ScopedTemporaryFolder pauses(L"quorva-pauses-");
  const std::wstring log = pauses.File(L"installer.log");
  DWORD exit_code = 0xFFFFFFFF;
  std::thread run =
      RunPausedAt(L"staging", pauses, log, [&] { exit_code = Install(first, L"--silent"); });
  const std::wstring reached = pauses.File(L"staging.reached");
  EXPECT_TRUE(quorva::Exists(reached));
  const std::string process_id = ReadTextFile(reached);
  EXPECT_FALSE(process_id.empty());
  EXPECT_EQ(process_id.find_first_not_of("0123456789"), std::string::npos) << process_id;
  const std::wstring staging = folder_ + L".staging";
  EXPECT_EQ(FilesIn(staging).size(), 1u);
  EXPECT_TRUE(quorva::Exists(staging + L"\\quorva_ai.exe"));
  WriteTextFile(pauses.File(L"staging.go"), "");
  run.join();
  EXPECT_EQ(exit_code, 0u);
  EXPECT_EQ(FilesIn(folder_), first.Files());
  EXPECT_THAT(LogText(log), ::testing::HasSubstr("Writing Quorva AI 7.0.0.1 to " +
                                                 quorva::WideToUtf8Lossy(staging) + "\r\n"));
}

// Every rename waits for holders, the swap's second as long as its first: a
// program working in the staged tree between the swap's two renames is
// waited for, and once it lets go the update goes through (the install
// folder never missing for good).
TEST_F(InstallerRunTest, TheSwapsSecondRenameWaitsForHolders) {
  PayloadOfVersion first(1);
  PayloadOfVersion second(2);
  ASSERT_EQ(Install(first, L"--silent"), 0u);

  ScopedTemporaryFolder pauses(L"quorva-pauses-");
  const std::wstring log = pauses.File(L"installer.log");
  DWORD exit_code = 0xFFFFFFFF;
  std::thread run =
      RunPausedAt(L"swap", pauses, log, [&] { exit_code = Install(second, L"--silent"); });
  ASSERT_TRUE(quorva::Exists(pauses.File(L"swap.reached")));
  EXPECT_FALSE(quorva::Exists(folder_));  // between the two renames

  // A program with its working folder in the staged tree.
  const std::wstring staged_data = folder_ + L".staging\\data";
  const std::wstring holder = BuildFolder() + L"\\installer_engine_fake_app_1.exe";
  const quorva::UniqueHandle holding =
      quorva_testing::StartFolderHolder(holder, staged_data, pauses.File(L"holder.ready"));
  ASSERT_TRUE(holding);
  ASSERT_TRUE(quorva::FindBusyItem({staged_data}).has_value());

  // Let the run go on; it waits, and says so, until the holder lets go.
  WriteTextFile(pauses.File(L"swap.go"), "");
  auto said = [&] { return LogText(log); };
  const std::string waiting = "Waiting: " + quorva::WideToUtf8Lossy(staged_data) + " is in use";
  for (int i = 0; i < 1200 && said().find(waiting) == std::string::npos; ++i) Sleep(100);
  EXPECT_THAT(said(), ::testing::HasSubstr(waiting));
  TerminateProcess(holding.get(), 1);
  WaitForSingleObject(holding.get(), 10'000);
  run.join();
  EXPECT_EQ(exit_code, 0u) << said();
  EXPECT_EQ(FilesIn(folder_), second.Files());
  EXPECT_EQ(Siblings(), std::vector<std::wstring>{L"Quorva AI"});
}

TEST_F(InstallerRunTest, CommandLinesItDoesNotUnderstandChangeNothing) {
  PayloadOfVersion first(1);
  const std::wstring engine = first.path() + L"\\uninstall.exe";
  for (const wchar_t* arguments :
       {L"", L"/S", L"install --silent", L"install --payload=relative --folder=C:\\x\\Q",
        L"uninstall --folder=C:\\Elsewhere"}) {
    SCOPED_TRACE(quorva::WideToUtf8Lossy(arguments));
    EXPECT_EQ(RunProgram(engine, arguments, first.path()), 19u);
  }
  EXPECT_EQ(Siblings(), std::vector<std::wstring>{});
  EXPECT_EQ(Record(L"Run"), L"<none>");
}

}  // namespace
}  // namespace quorva_testing
