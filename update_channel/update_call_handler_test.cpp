// The call handler's argument checks, path conversion, name test and
// dispatch, with the trust check and the shell replaced by recording
// stand-ins.

#include "update_channel/update_call_handler.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cwctype>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/utf_conversion.h"
#include "channel_codec/encodable_value.h"
#include "channel_codec/method_call.h"
#include "channel_codec/method_result.h"
#include "channel_codec/testing/recording_method_result.h"
#include "testing/temporary_folder.h"
#include "update_windows/installer_start_gate.h"
#include "update_windows/publisher_identity.h"
#include "update_windows/testing/fake_trust_and_shell.h"

namespace quorva {

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using RecordingResult = quorva_testing::RecordingMethodResult;
using Reply = quorva_testing::RecordedReply;

std::unique_ptr<EncodableValue> PathMap(const std::string& path) {
  return std::make_unique<EncodableValue>(
      EncodableMap{{EncodableValue("path"), EncodableValue(path)}});
}

// This test program's publisher, as a channel has one: read once before any
// test, so that the line a development build says once is in no test's lines.
OwnPublisher& TestOwnPublisher() {
  static OwnPublisher own;
  return own;
}

class ReadOwnPublisherFirst : public testing::Environment {
 public:
  void SetUp() override { TestOwnPublisher().Read(); }
};

testing::Environment* const read_own_publisher_first =
    testing::AddGlobalTestEnvironment(new ReadOwnPublisherFirst);

// Runs one call; checks that it was answered exactly once and that the
// result object was gone by the time the handler returned.
Reply Call(const std::string& method, std::unique_ptr<EncodableValue> arguments) {
  Reply reply;
  flutter::MethodCall call(method, std::move(arguments));
  InstallerStartGate gate(nullptr);
  UpdateCallHandler(gate, TestOwnPublisher())
      .HandleUpdateCall(call, std::make_unique<RecordingResult>(&reply));
  EXPECT_EQ(reply.count, 1) << method;
  EXPECT_TRUE(reply.destroyed) << method;
  return reply;
}

std::vector<std::wstring> VerifiedPaths() {
  std::vector<std::wstring> paths;
  for (const auto& call : quorva_testing::trust_calls()) {
    if (call.data.dwStateAction == WTD_STATEACTION_VERIFY) {
      paths.push_back(call.path);
    }
  }
  return paths;
}

std::vector<std::wstring> OpenedPaths() {
  std::vector<std::wstring> paths;
  for (const auto& call : quorva_testing::open_calls()) {
    paths.push_back(call.path);
  }
  return paths;
}

std::vector<std::wstring> StartedPaths() {
  std::vector<std::wstring> paths;
  for (const auto& call : quorva_testing::shell_calls()) {
    paths.push_back(call.file);
  }
  return paths;
}

void ExpectInvalidPathError(const Reply& reply) {
  EXPECT_EQ(reply.kind, Reply::Kind::kError);
  EXPECT_EQ(reply.code, "invalid_update_path");
  EXPECT_EQ(reply.message, "Update path is invalid.");
  EXPECT_FALSE(reply.has_details);
}

void ExpectSuccess(const Reply& reply, bool value) {
  ASSERT_EQ(reply.kind, Reply::Kind::kSuccess);
  ASSERT_TRUE(reply.value.has_value());
  ASSERT_TRUE(std::holds_alternative<bool>(*reply.value));
  EXPECT_EQ(std::get<bool>(*reply.value), value);
}

class UpdateCallHandlerTest : public testing::Test {
 protected:
  void SetUp() override { quorva_testing::ResetFakes(); }
  void TearDown() override {
    // A desktop shell's call may still be on its way out of the fakes.
    ASSERT_TRUE(quorva_testing::WaitForProductThreads(30000));
    quorva_testing::ResetFakes();
  }
};

TEST_F(UpdateCallHandlerTest, ArgumentsWithoutAStringUnderPathAreAnError) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<EncodableValue>()> arguments;
  };
  const Case cases[] = {
      {"no arguments", [] { return nullptr; }},
      {"null", [] { return std::make_unique<EncodableValue>(); }},
      {"list",
       [] { return std::make_unique<EncodableValue>(EncodableList{EncodableValue("a.exe")}); }},
      {"string", [] { return std::make_unique<EncodableValue>("C:\\a.exe"); }},
      {"empty map", [] { return std::make_unique<EncodableValue>(EncodableMap{}); }},
      {"other key",
       [] {
         return std::make_unique<EncodableValue>(
             EncodableMap{{EncodableValue("file"), EncodableValue("a.exe")}});
       }},
      {"key Path",
       [] {
         return std::make_unique<EncodableValue>(
             EncodableMap{{EncodableValue("Path"), EncodableValue("a.exe")}});
       }},
      {"key with a trailing blank",
       [] {
         return std::make_unique<EncodableValue>(
             EncodableMap{{EncodableValue("path "), EncodableValue("a.exe")}});
       }},
      {"key as bytes",
       [] {
         return std::make_unique<EncodableValue>(EncodableMap{
             {EncodableValue(std::vector<uint8_t>{'p', 'a', 't', 'h'}), EncodableValue("a.exe")}});
       }},
      {"number value",
       [] {
         return std::make_unique<EncodableValue>(
             EncodableMap{{EncodableValue("path"), EncodableValue(int32_t{42})}});
       }},
      {"list value",
       [] {
         return std::make_unique<EncodableValue>(EncodableMap{
             {EncodableValue("path"), EncodableValue(EncodableList{EncodableValue("a.exe")})}});
       }},
      {"null value",
       [] {
         return std::make_unique<EncodableValue>(
             EncodableMap{{EncodableValue("path"), EncodableValue()}});
       }},
  };
  // The arguments are checked before the method name is looked at.
  for (const char* method : {"verifyNativeSignature", "launchInstaller", "VerifyNativeSignature"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + ": " + c.name);
      quorva_testing::ResetFakes();
      ExpectInvalidPathError(Call(method, c.arguments()));
      EXPECT_TRUE(quorva_testing::trust_calls().empty());
      EXPECT_TRUE(quorva_testing::shell_calls().empty());
    }
  }
}

TEST_F(UpdateCallHandlerTest, OnlyPathsEndingInExeAreOpened) {
  struct Case {
    const char* name;
    std::string path;
    // The wide path opened, or none when the name test must refuse it.
    std::optional<std::wstring> opened;
  };
  const Case cases[] = {
      {"plain", "C:\\Downloads\\QuorvaSetup.exe", L"C:\\Downloads\\QuorvaSetup.exe"},
      {"upper case", "C:\\Setup.EXE", L"C:\\Setup.EXE"},
      {"mixed case", "C:\\Setup.Exe", L"C:\\Setup.Exe"},
      {"non-ASCII",
       "C:\\Z\xC3\xBC"
       "ge\\\xE5\xAE\x89\xE8\xA3\x85 \xF0\x9F\x98\x80.exe",
       L"C:\\Z\u00FCge\\\u5B89\u88C5 \U0001F600.exe"},
      {"cut at a NUL after .exe", std::string("C:\\a.exe\0.txt", 14), L"C:\\a.exe"},
      {"empty", "", std::nullopt},
      {"three characters", "exe", std::nullopt},
      {"msi", "C:\\Setup.msi", std::nullopt},
      {"blank after .exe", "C:\\Setup.exe ", std::nullopt},
      {".exe.txt", "C:\\Setup.exe.txt", std::nullopt},
      {"no dot", "C:\\Setupexe", std::nullopt},
      {"cut at a NUL before .exe", std::string("C:\\a.txt\0.exe", 13), std::nullopt},
      {"only a NUL then .exe", std::string("\0.exe", 5), std::nullopt},
  };
  for (const char* method : {"verifyNativeSignature", "launchInstaller"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + ": " + c.name);
      quorva_testing::ResetFakes();
      // None of these files exist: the open fails and the answer is false.
      ExpectSuccess(Call(method, PathMap(c.path)), false);
      if (c.opened) {
        EXPECT_EQ(OpenedPaths(), std::vector<std::wstring>{*c.opened});
      } else {
        EXPECT_TRUE(quorva_testing::open_calls().empty());
      }
      EXPECT_TRUE(quorva_testing::trust_calls().empty());
      EXPECT_TRUE(quorva_testing::shell_calls().empty());
    }
  }
}

// Only absolute paths on a drive letter are opened. The rest would reach a
// server (and hand it the user's credentials), a device, a data stream, or a
// file that depends on current directories.
TEST_F(UpdateCallHandlerTest, RefusesAllButLocalAbsolutePathsBeforeOpeningAnything) {
  const char* const refused[] = {
      "\\\\server\\share\\QuorvaSetup.exe",
      "//server/share/QuorvaSetup.exe",
      "\\/server\\share\\QuorvaSetup.exe",
      "\\\\?\\C:\\Downloads\\QuorvaSetup.exe",
      "\\\\?\\UNC\\server\\share\\QuorvaSetup.exe",
      "\\\\.\\C:\\Downloads\\QuorvaSetup.exe",
      "\\\\.\\pipe\\QuorvaSetup.exe",
      "\\??\\C:\\Downloads\\QuorvaSetup.exe",
      "C:QuorvaSetup.exe",
      "C:..\\Downloads\\QuorvaSetup.exe",
      "QuorvaSetup.exe",
      "..\\Downloads\\QuorvaSetup.exe",
      ".exe",
      "\\Downloads\\QuorvaSetup.exe",
      "/Downloads/QuorvaSetup.exe",
      "C:\\Downloads\\readme.txt:QuorvaSetup.exe",
      "C:\\Downloads\\QuorvaSetup.exe:stream.exe",
      "C::\\QuorvaSetup.exe",
      "1:\\QuorvaSetup.exe",
      "\xC3\x84:\\QuorvaSetup.exe",
  };
  for (const char* method : {"verifyNativeSignature", "launchInstaller"}) {
    for (const char* path : refused) {
      SCOPED_TRACE(std::string(method) + ": " + path);
      quorva_testing::ResetFakes();
      ExpectSuccess(Call(method, PathMap(path)), false);
      EXPECT_TRUE(quorva_testing::open_calls().empty());
      EXPECT_TRUE(quorva_testing::trust_calls().empty());
      EXPECT_TRUE(quorva_testing::shell_calls().empty());
    }
  }
}

TEST_F(UpdateCallHandlerTest, OtherEntriesOfTheMapAreIgnored) {
  auto arguments = std::make_unique<EncodableValue>(EncodableMap{
      {EncodableValue(int32_t{1}), EncodableValue("C:\\other.exe")},
      {EncodableValue("path"), EncodableValue("C:\\Setup.exe")},
      {EncodableValue("Path"), EncodableValue("C:\\Upper.exe")},
      {EncodableValue("version"), EncodableValue("1.2.3")},
  });
  ExpectSuccess(Call("verifyNativeSignature", std::move(arguments)), false);
  EXPECT_EQ(OpenedPaths(), std::vector<std::wstring>{L"C:\\Setup.exe"});
}

TEST_F(UpdateCallHandlerTest, OtherMethodNamesAreNotImplementedOnceThePathPasses) {
  struct Case {
    const char* method;
    std::string path;
    Reply::Kind kind;
  };
  const Case cases[] = {
      {"VerifyNativeSignature", "C:\\Setup.exe", Reply::Kind::kNotImplemented},
      {"launchinstaller", "C:\\Setup.exe", Reply::Kind::kNotImplemented},
      {"verifyNativeSignature ", "C:\\Setup.exe", Reply::Kind::kNotImplemented},
      {"", "C:\\Setup.exe", Reply::Kind::kNotImplemented},
      {"VerifyNativeSignature", "C:\\notes.txt", Reply::Kind::kSuccess},
      // The path rules of the two methods do not change this reply.
      {"checkForUpdates", "\\\\server\\share\\Setup.exe", Reply::Kind::kNotImplemented},
      {"checkForUpdates", ".exe", Reply::Kind::kNotImplemented},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + ": " + c.path);
    quorva_testing::ResetFakes();
    const Reply reply = Call(c.method, PathMap(c.path));
    EXPECT_EQ(reply.kind, c.kind);
    if (c.kind == Reply::Kind::kSuccess) {
      ExpectSuccess(reply, false);
    } else {
      EXPECT_FALSE(reply.value.has_value());
    }
    EXPECT_TRUE(quorva_testing::open_calls().empty());
    EXPECT_TRUE(quorva_testing::trust_calls().empty());
    EXPECT_TRUE(quorva_testing::shell_calls().empty());
  }
}

// Both methods open the file and check it through the handle, so these cases
// work on a real file (in the Wine prefix's temporary folder, on C:).
class LaunchInstallerTest : public UpdateCallHandlerTest {
 protected:
  void SetUp() override {
    UpdateCallHandlerTest::SetUp();
    directory_ = folder_.path();
    path_ = directory_ + L"\\QuorvaSetup.exe";
    non_ascii_path_ = directory_ + L"\\Z\u00FCge \u5B89\u88C5 \U0001F600.exe";
    for (const std::wstring& path : {path_, non_ascii_path_}) {
      HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(file, INVALID_HANDLE_VALUE);
      DWORD written = 0;
      WriteFile(file, "MZ", 2, &written, nullptr);
      CloseHandle(file);
    }
    quorva_testing::ResetFakes();  // forget the test's own opens
  }

  void TearDown() override {
    DeleteFileW(path_.c_str());
    DeleteFileW(non_ascii_path_.c_str());
    UpdateCallHandlerTest::TearDown();
  }

  quorva_testing::ScopedTemporaryFolder folder_{L"quorva-launch-"};
  std::wstring directory_;
  std::wstring path_;
  std::wstring non_ascii_path_;
};

// The file information reports a reparse point with |tag|.
void ReparsePoint(DWORD tag) {
  quorva_testing::behaviour().extra_attributes = FILE_ATTRIBUTE_REPARSE_POINT;
  quorva_testing::behaviour().reparse_tag = tag;
}

std::wstring WithSlashes(std::wstring path) {
  for (auto& unit : path) {
    if (unit == L'\\') {
      unit = L'/';
    }
  }
  return path;
}

// The handle the product opened the installer with: read access, shared for
// reading only, the last component not followed.
HANDLE ProductOpenHandle() {
  for (const auto& call : quorva_testing::open_calls()) {
    if (call.access == GENERIC_READ && call.share == FILE_SHARE_READ &&
        call.flags == FILE_FLAG_OPEN_REPARSE_POINT) {
      return call.handle;
    }
  }
  return INVALID_HANDLE_VALUE;
}

// However the caller spells a local path, the file is opened once, verified
// through that handle and started by the path the system resolved for it.
TEST_F(LaunchInstallerTest, ChecksThroughTheOpenHandleAndStartsTheResolvedPath) {
  struct Case {
    const char* name;
    std::wstring text;      // what the caller sends
    std::wstring resolved;  // what is verified and started
  };
  const std::wstring file_name = L"QuorvaSetup.exe";
  const std::wstring lower_drive =
      std::wstring(1, static_cast<wchar_t>(towlower(path_[0]))) + path_.substr(1);
  const Case cases[] = {
      {"plain", path_, path_},
      {"forward slashes", WithSlashes(path_), path_},
      {"lower-case drive letter", lower_drive, path_},
      {"through a folder and back", directory_ + L"\\no such folder\\..\\.\\" + file_name, path_},
      {"non-ASCII", non_ascii_path_, non_ascii_path_},
  };
  for (const char* method : {"verifyNativeSignature", "launchInstaller"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + ": " + c.name);
      quorva_testing::ResetFakes();
      ExpectSuccess(Call(method, PathMap(quorva::WideToUtf8Lossy(c.text))), true);

      ASSERT_EQ(OpenedPaths(), std::vector<std::wstring>{c.text});
      const HANDLE opened = ProductOpenHandle();
      ASSERT_NE(opened, INVALID_HANDLE_VALUE);
      ASSERT_EQ(quorva_testing::trust_calls().size(), 2u);
      for (const auto& trust : quorva_testing::trust_calls()) {
        EXPECT_EQ(trust.file_info.hFile, opened);
        EXPECT_EQ(trust.path, c.resolved);
      }
      const bool launch = std::string(method) == "launchInstaller";
      EXPECT_EQ(StartedPaths(),
                launch ? std::vector<std::wstring>{c.resolved} : std::vector<std::wstring>{});
    }
  }
}

// Whether the file could be changed at this moment; each attempt leaves the
// file as it was when it succeeds.
struct SwapAttempt {
  bool write_refused = false;
  bool delete_refused = false;
  bool rename_refused = false;
};

SwapAttempt TryToSwap(const std::wstring& path) {
  SwapAttempt attempt;
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  attempt.write_refused = writer == INVALID_HANDLE_VALUE;
  if (!attempt.write_refused) {
    CloseHandle(writer);
  }
  const std::wstring moved = path + L".moved";
  attempt.rename_refused = !MoveFileW(path.c_str(), moved.c_str());
  if (!attempt.rename_refused) {
    MoveFileW(moved.c_str(), path.c_str());
  }
  // Last: when the guard fails, the file is gone afterwards, which the test
  // notices too.
  attempt.delete_refused = !DeleteFileW(path.c_str());
  return attempt;
}

void ExpectEveryChangeRefused(const std::vector<SwapAttempt>& attempts) {
  for (const SwapAttempt& attempt : attempts) {
    EXPECT_TRUE(attempt.write_refused);
    EXPECT_TRUE(attempt.rename_refused);
    EXPECT_TRUE(attempt.delete_refused);
  }
}

TEST_F(LaunchInstallerTest, StartsWhatVerifiedWhileTheFileCannotBeSwapped) {
  quorva_testing::behaviour().process_handle = quorva_testing::kProcessHandle;
  std::vector<SwapAttempt> attempts;
  quorva_testing::behaviour().during_verify = [&](const std::wstring& path) {
    attempts.push_back(TryToSwap(path));
  };
  quorva_testing::behaviour().during_start = [&](const std::wstring& path) {
    attempts.push_back(TryToSwap(path));
  };

  ExpectSuccess(Call("launchInstaller", PathMap(quorva::WideToUtf8Lossy(path_))), true);

  EXPECT_EQ(VerifiedPaths(), std::vector<std::wstring>{path_});
  EXPECT_EQ(StartedPaths(), std::vector<std::wstring>{path_});
  EXPECT_EQ(quorva_testing::closed_fake_handles().size(), 1u);
  ASSERT_EQ(attempts.size(), 2u);
  ExpectEveryChangeRefused(attempts);
  // Released once the shell has returned.
  EXPECT_TRUE(DeleteFileW(path_.c_str()));
}

// The desktop shell opens the file by name, and may do so only once the
// consent prompt is answered, long after its call returned: the file stays
// held until a process of it is seen. It starts in the installer's folder.
TEST_F(LaunchInstallerTest, ThroughTheDesktopShellTheFileIsHeldUntilItsProcessIsSeen) {
  quorva_testing::behaviour().create_process_error = ERROR_ACCESS_DENIED;  // an outer job
  quorva_testing::behaviour().desktop_shell_result = S_OK;
  quorva_testing::behaviour().fake_clock = true;
  quorva_testing::behaviour().processes = {{path_, 30000, false}};
  std::vector<SwapAttempt> attempts;
  quorva_testing::behaviour().during_desktop_shell_start = [&](const std::wstring& path) {
    attempts.push_back(TryToSwap(path));
  };
  bool looked_while_waiting = false;
  quorva_testing::behaviour().during_process_list = [&] {
    if (!looked_while_waiting && GetTickCount64() >= 20000) {
      looked_while_waiting = true;
      attempts.push_back(TryToSwap(path_));
    }
  };

  ExpectSuccess(Call("launchInstaller", PathMap(quorva::WideToUtf8Lossy(path_))), true);

  ASSERT_EQ(quorva_testing::desktop_shell_calls().size(), 1u);
  EXPECT_EQ(quorva_testing::desktop_shell_calls()[0].file, path_);
  EXPECT_EQ(quorva_testing::desktop_shell_calls()[0].directory, directory_);
  ASSERT_EQ(attempts.size(), 2u);
  ExpectEveryChangeRefused(attempts);
  EXPECT_TRUE(DeleteFileW(path_.c_str()));
}

TEST_F(LaunchInstallerTest, RefusedFilesAreNeitherVerifiedNorStarted) {
  struct Case {
    const char* name;
    std::wstring path;
    std::function<void()> arrange;  // run before the call
    bool reaches_trust_check;
  };
  const std::wstring folder = directory_ + L"\\folder.exe";
  HANDLE writer = INVALID_HANDLE_VALUE;
  const Case cases[] = {
      {"not signed", path_,
       [] { quorva_testing::behaviour().verify_status = static_cast<LONG>(TRUST_E_NOSIGNATURE); },
       true},
      {"missing", directory_ + L"\\Missing.exe", [] {}, false},
      {"open for writing elsewhere", path_,
       [&] {
         writer = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
         ASSERT_NE(writer, INVALID_HANDLE_VALUE);
       },
       false},
      {"a folder named .exe", folder,
       [&] { ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)); }, false},
      // Wine makes no reparse points and serves no file remotely, so the
      // file information says so.
      {"a symbolic link", path_, [] { ReparsePoint(IO_REPARSE_TAG_SYMLINK); }, false},
      {"a junction or mount point", path_, [] { ReparsePoint(IO_REPARSE_TAG_MOUNT_POINT); }, false},
      {"served from a network share", path_, [] { quorva_testing::behaviour().remote = true; },
       false},
      // A short name ending in .EXE can stand for a long name that does not.
      {"resolved to a name not ending in .exe", path_,
       [&] { quorva_testing::behaviour().final_path = L"\\\\?\\" + path_ + L"c"; }, false},
      // Drives this machine does not serve alone, or whose files are not
      // kept: Wine shows its drives as fixed.
      {"on a network drive", path_, [] { quorva_testing::behaviour().drive_type = DRIVE_REMOTE; },
       false},
      {"on an optical disc", path_, [] { quorva_testing::behaviour().drive_type = DRIVE_CDROM; },
       false},
      {"on a RAM disk", path_, [] { quorva_testing::behaviour().drive_type = DRIVE_RAMDISK; },
       false},
      {"on a drive the system cannot name", path_,
       [] { quorva_testing::behaviour().drive_type = DRIVE_NO_ROOT_DIR; }, false},
  };
  for (const char* method : {"verifyNativeSignature", "launchInstaller"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(method) + ": " + c.name);
      quorva_testing::ResetFakes();
      c.arrange();
      quorva_testing::ClearOpenCalls();

      quorva_testing::ScopedLogCapture log;
      ExpectSuccess(Call(method, PathMap(quorva::WideToUtf8Lossy(c.path))), false);
      // One line, naming the rule.
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_NE(log.lines()[0].find(c.reaches_trust_check ? "refused by the signature rule:"
                                                          : "refused by the path rule:"),
                std::string::npos)
          << log.lines()[0];

      if (writer != INVALID_HANDLE_VALUE) {
        CloseHandle(writer);
        writer = INVALID_HANDLE_VALUE;
      }
      RemoveDirectoryW(folder.c_str());
      EXPECT_EQ(OpenedPaths(), std::vector<std::wstring>{c.path});
      EXPECT_EQ(quorva_testing::trust_calls().size(), c.reaches_trust_check ? 2u : 0u);
      EXPECT_TRUE(quorva_testing::shell_calls().empty());
    }
  }
}

// A reparse point that is not a name surrogate (a cloud placeholder, a
// deduplicated file) is the file itself: opened again as an ordinary file,
// while the first handle keeps the name in place, and checked through that.
TEST_F(LaunchInstallerTest, OtherReparsePointsAreOpenedAsOrdinaryFiles) {
  for (const DWORD tag :
       {static_cast<DWORD>(IO_REPARSE_TAG_CLOUD_6), static_cast<DWORD>(IO_REPARSE_TAG_DEDUP),
        static_cast<DWORD>(IO_REPARSE_TAG_WOF)}) {
    SCOPED_TRACE(tag);
    quorva_testing::ResetFakes();
    ReparsePoint(tag);
    ExpectSuccess(Call("launchInstaller", PathMap(quorva::WideToUtf8Lossy(path_))), true);
    const std::vector<quorva_testing::OpenCall> opens = quorva_testing::open_calls();
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[0].flags, static_cast<DWORD>(FILE_FLAG_OPEN_REPARSE_POINT));
    EXPECT_EQ(opens[1].flags & FILE_FLAG_OPEN_REPARSE_POINT, 0u);
    EXPECT_EQ(opens[1].share, static_cast<DWORD>(FILE_SHARE_READ));
    for (const auto& trust : quorva_testing::trust_calls()) {
      EXPECT_EQ(trust.file_info.hFile, opens[1].handle);
    }
    EXPECT_EQ(StartedPaths(), std::vector<std::wstring>{path_});
  }
}

// The resolved path is "\\?\X:\...". The plain form is handed on where it
// names the same file; otherwise the resolved form as it is. Anything but a
// local drive path (a drive letter mapped to a network share resolves to
// "\\?\UNC\...") is refused before it is verified.
TEST_F(LaunchInstallerTest, TheResolvedPathIsMadePlainOnlyWhereThatNamesTheSameFile) {
  const std::wstring long_name = L"C:\\" + std::wstring(250, L'x') + L"\\Setup.exe";
  struct Case {
    std::wstring resolved;
    std::optional<std::wstring> started;  // none: refused
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\Downloads\\Setup.exe", L"C:\\Downloads\\Setup.exe"},
      {L"\\\\?\\C:\\Z\u00FCge\\Set up.v2.exe", L"C:\\Z\u00FCge\\Set up.v2.exe"},
      {L"\\\\?\\C:\\Downloads.\\Setup.exe", L"\\\\?\\C:\\Downloads.\\Setup.exe"},
      {L"\\\\?\\C:\\Downloads \\Setup.exe", L"\\\\?\\C:\\Downloads \\Setup.exe"},
      {L"\\\\?\\C:\\Downloads\\CON.exe", L"\\\\?\\C:\\Downloads\\CON.exe"},
      {L"\\\\?\\C:\\nul .tar\\Setup.exe", L"\\\\?\\C:\\nul .tar\\Setup.exe"},
      {L"\\\\?\\C:\\Downloads\\com1.exe", L"\\\\?\\C:\\Downloads\\com1.exe"},
      {L"\\\\?\\C:\\Downloads\\LPT\u00B9.exe", L"\\\\?\\C:\\Downloads\\LPT\u00B9.exe"},
      {L"\\\\?\\C:\\Downloads\\COMPUTER.exe", L"C:\\Downloads\\COMPUTER.exe"},
      {L"\\\\?\\" + long_name, L"\\\\?\\" + long_name},
      {L"\\\\?\\UNC\\server\\share\\Setup.exe", std::nullopt},
      {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\Setup.exe", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(quorva::WideToUtf8Lossy(c.resolved));
    quorva_testing::ResetFakes();
    quorva_testing::behaviour().final_path = c.resolved;
    ExpectSuccess(Call("launchInstaller", PathMap(quorva::WideToUtf8Lossy(path_))),
                  c.started.has_value());
    EXPECT_EQ(OpenedPaths(), std::vector<std::wstring>{path_});
    const std::vector<std::wstring> started =
        c.started ? std::vector<std::wstring>{*c.started} : std::vector<std::wstring>{};
    EXPECT_EQ(VerifiedPaths(), started);
    EXPECT_EQ(StartedPaths(), started);
  }
}

TEST_F(LaunchInstallerTest, AFailedStartIsFalseAndItsHandleIsStillClosed) {
  quorva_testing::behaviour().shell_result = FALSE;
  quorva_testing::behaviour().process_handle = quorva_testing::kProcessHandle;
  ExpectSuccess(Call("launchInstaller", PathMap(quorva::WideToUtf8Lossy(path_))), false);
  EXPECT_EQ(StartedPaths(), std::vector<std::wstring>{path_});
  EXPECT_EQ(quorva_testing::closed_fake_handles().size(), 1u);
}

TEST_F(LaunchInstallerTest, InstallersOnRemovableDrivesStart) {
  quorva_testing::behaviour().drive_type = DRIVE_REMOVABLE;
  ExpectSuccess(Call("launchInstaller", PathMap(quorva::WideToUtf8Lossy(path_))), true);
  EXPECT_EQ(StartedPaths(), std::vector<std::wstring>{path_});
}

TEST_F(LaunchInstallerTest, EachCallVerifiesAgain) {
  ExpectSuccess(Call("verifyNativeSignature", PathMap(quorva::WideToUtf8Lossy(path_))), true);
  ExpectSuccess(Call("launchInstaller", PathMap(quorva::WideToUtf8Lossy(path_))), true);
  ExpectSuccess(Call("launchInstaller", PathMap(quorva::WideToUtf8Lossy(path_))), true);
  EXPECT_EQ(VerifiedPaths(), (std::vector<std::wstring>{path_, path_, path_}));
  EXPECT_EQ(StartedPaths(), (std::vector<std::wstring>{path_, path_}));
}

}  // namespace

}  // namespace quorva
