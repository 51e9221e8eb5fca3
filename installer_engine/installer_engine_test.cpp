// The installer engine's Windows operations, with the real calls under Wine
// where Wine shows their effect: the lock, holders, deleting trees, staging
// against the manifest, the application's start and health, the registry,
// the shortcut, the command line. The account check and the naming of
// holders go through link seams (below), as Wine knows one user only and
// its Restart Manager knows no process.

#include <windows.h>
#include <restartmanager.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wtsapi32.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "installer_engine/account_check.h"
#include "installer_engine/app_process.h"
#include "installer_engine/engine_options.h"
#include "installer_engine/folder_holders.h"
#include "installer_engine/folder_operations.h"
#include "installer_engine/install_lock.h"
#include "installer_engine/install_registry.h"
#include "installer_engine/payload_staging.h"
#include "installer_engine/start_menu_shortcut.h"
#include "installer_engine/testing/engine_test_support.h"
#include "testing/real_import.h"
#include "testing/temporary_folder.h"
#include "testing/text_files.h"

namespace quorva_testing {

// --- Seams -----------------------------------------------------------------

// Whom the session and the token say they are; kReal passes every call on.
enum class AccountSeam { kReal, kOtherSessionUser, kSystemToken };
// The fakes read this on each call. AccountCheckTest sets it around a single CheckAccount and puts
// kReal back, so the other tests see the real account.
std::atomic<AccountSeam> account_seam{AccountSeam::kReal};

// The Restart Manager's answer: these holders (name, process id).
std::vector<std::pair<std::wstring, DWORD>> restart_manager_holders;
// Paths handed to RmRegisterResources, in the order asked. It only grows, so a test clears it
// before the call it wants to observe.
std::vector<std::wstring> restart_manager_asked;

// S-1-5-21-1-2-3-500: an administrator of another machine.
std::vector<BYTE> OtherAccountSid() {
  PSID sid = nullptr;
  ConvertStringSidToSidW(L"S-1-5-21-1-2-3-500", &sid);
  // The SID lies in memory from LocalAlloc, so its bytes are copied out before it is freed. With
  // five subauthorities it takes 8 + 5 * 4 = 28 bytes.
  std::vector<BYTE> bytes(static_cast<BYTE*>(sid), static_cast<BYTE*>(sid) + GetLengthSid(sid));
  LocalFree(sid);
  return bytes;
}

// Under kOtherSessionUser any name resolves to the foreign SID. It keeps the real function's
// two-call manner: a buffer that is too small gets the needed size and ERROR_INSUFFICIENT_BUFFER,
// and the caller comes back with enough room.
BOOL WINAPI FakeLookupAccountNameW(LPCWSTR system, LPCWSTR name, PSID sid, LPDWORD sid_size,
                                   LPWSTR domain, LPDWORD domain_size, PSID_NAME_USE use) {
  if (account_seam == AccountSeam::kOtherSessionUser) {
    const std::vector<BYTE> other = OtherAccountSid();
    if (*sid_size < other.size()) {
      *sid_size = static_cast<DWORD>(other.size());
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    memcpy(sid, other.data(), other.size());
    // The domain is left empty, and is touched only when the caller gave room for it.
    if (*domain_size > 0) domain[0] = L'\0';
    *use = SidTypeUser;
    return TRUE;
  }
  // The real function is fetched from the DLL by name, since a plain call here would go through
  // the replaced import and end in this fake again. The static keeps it after the first lookup.
  static const auto real =
      RealImport<decltype(&FakeLookupAccountNameW)>(L"advapi32.dll", "LookupAccountNameW");
  return real(system, name, sid, sid_size, domain, domain_size, use);
}

// Only the question for the token's user is answered falsely, and only under kSystemToken; other
// information classes reach the real function even then.
BOOL WINAPI FakeGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID buffer,
                                    DWORD size, PDWORD needed) {
  if (account_seam == AccountSeam::kSystemToken && what == TokenUser) {
    // The SID sits behind the TOKEN_USER in the same block, as the pointer inside must stay valid
    // for as long as the caller keeps its buffer.
    struct SystemUser {
      TOKEN_USER user;
      BYTE sid[SECURITY_MAX_SID_SIZE];
    };
    *needed = sizeof(SystemUser);
    // A first call with no buffer is how a caller asks for the size, so it fails with the needed
    // size already stored.
    if (buffer == nullptr || size < sizeof(SystemUser)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    auto* system = static_cast<SystemUser*>(buffer);
    DWORD sid_size = sizeof(system->sid);
    CreateWellKnownSid(WinLocalSystemSid, nullptr, system->sid, &sid_size);
    system->user.User.Sid = system->sid;
    system->user.User.Attributes = 0;
    return TRUE;
  }
  static const auto real =
      RealImport<decltype(&FakeGetTokenInformation)>(L"advapi32.dll", "GetTokenInformation");
  return real(token, what, buffer, size, needed);
}

}  // namespace quorva_testing

extern "C" {
// Code that calls a dllimport function jumps through a pointer named __imp_ plus the function's
// name. Defining these pointers here makes the linker take them instead of the import library's,
// and extern "C" keeps the names undecorated.
decltype(&quorva_testing::FakeLookupAccountNameW) __imp_LookupAccountNameW =
    &quorva_testing::FakeLookupAccountNameW;
decltype(&quorva_testing::FakeGetTokenInformation) __imp_GetTokenInformation =
    &quorva_testing::FakeGetTokenInformation;

// MinGW declares these without dllimport: defining the functions takes the
// import library's thunks' place.
BOOL WINAPI WTSQuerySessionInformationW(HANDLE server, DWORD session, WTS_INFO_CLASS what,
                                        LPWSTR* buffer, DWORD* bytes) {
  // Just the user name is replaced; a query for anything else, such as the domain, still gets the
  // session's true answer.
  if (quorva_testing::account_seam == quorva_testing::AccountSeam::kOtherSessionUser &&
      what == WTSUserName) {
    static wchar_t name[] = L"PersonAtTheDesk";
    // The caller owns this copy and gives it back through WTSFreeMemory, which is why it is
    // allocated separately each time instead of pointing at the static array.
    auto* copy = static_cast<wchar_t*>(LocalAlloc(LPTR, sizeof(name)));
    memcpy(copy, name, sizeof(name));
    *buffer = copy;
    *bytes = sizeof(name);
    return TRUE;
  }
  using Query = BOOL(WINAPI*)(HANDLE, DWORD, WTS_INFO_CLASS, LPWSTR*, DWORD*);
  static const auto real =
      quorva_testing::RealImport<Query>(L"wtsapi32.dll", "WTSQuerySessionInformationW");
  return real(server, session, what, buffer, bytes);
}

// Depends on the seam being the same as when the memory was handed out. If it were switched
// between query and release, a block from LocalAlloc would go to the real function.
void WINAPI WTSFreeMemory(PVOID memory) {
  // Ours come from LocalAlloc; the real ones are freed by the real function.
  if (quorva_testing::account_seam == quorva_testing::AccountSeam::kOtherSessionUser &&
      LocalSize(memory) > 0) {
    LocalFree(memory);
    return;
  }
  static const auto real =
      quorva_testing::RealImport<void(WINAPI*)(PVOID)>(L"wtsapi32.dll", "WTSFreeMemory");
  real(memory);
}

// The other three Restart Manager functions ignore the session number, so nothing is kept for each
// session and no call order is enforced here.
DWORD WINAPI RmStartSession(DWORD* session, DWORD, WCHAR key[]) {
  *session = 3;
  key[0] = L'\0';
  return ERROR_SUCCESS;
}
DWORD WINAPI RmRegisterResources(DWORD, UINT count, LPCWSTR files[], UINT, RM_UNIQUE_PROCESS*, UINT,
                                 LPCWSTR*) {
  // Notes the paths, so that a test can check which item the installer asked about.
  for (UINT i = 0; i < count; ++i) quorva_testing::restart_manager_asked.push_back(files[i]);
  return ERROR_SUCCESS;
}
DWORD WINAPI RmGetList(DWORD, UINT* needed, UINT* count, RM_PROCESS_INFO processes[],
                       LPDWORD reasons) {
  const auto& holders = quorva_testing::restart_manager_holders;
  *needed = static_cast<UINT>(holders.size());
  *reasons = 0;
  // Same two-call manner as the real function: with three holders and room for none, the caller
  // learns that it needs 3 and must call again with a larger array. With no holders the first call
  // already succeeds.
  if (*count < holders.size()) return ERROR_MORE_DATA;
  for (size_t i = 0; i < holders.size(); ++i) {
    // Zeroed first because wcsncpy adds no terminator when a name fills the whole length; the
    // array has one element more, which then stays null.
    processes[i] = RM_PROCESS_INFO{};
    processes[i].Process.dwProcessId = holders[i].second;
    wcsncpy(processes[i].strAppName, holders[i].first.c_str(), CCH_RM_MAX_APP_NAME);
  }
  *count = static_cast<UINT>(holders.size());
  return ERROR_SUCCESS;
}
DWORD WINAPI RmEndSession(DWORD) { return ERROR_SUCCESS; }
}

namespace quorva_testing {
namespace {

using quorva::Outcome;
using quorva::UniqueFileHandle;
using quorva::UniqueHandle;
using ::testing::HasSubstr;

quorva::RunContext SilentRun() { return quorva::RunContext(quorva::RunKind::kInstall, true); }

// |share| is what this holder allows others to do, not what it does itself. The item is held for
// as long as the returned handle lives. Opening a folder needs FILE_FLAG_BACKUP_SEMANTICS in
// |flags|, and a missing path gives an invalid handle.
UniqueFileHandle OpenHeld(const std::wstring& path, DWORD share, DWORD flags = 0) {
  return UniqueFileHandle(
      CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, flags, nullptr));
}

// A payload: files with their manifest.
struct Payload {
  ScopedTemporaryFolder folder{L"quorva-payload-"};
  std::string manifest;

  // Writes the file first and measures it on disk afterwards, so the manifest line describes what
  // is really there. A failed ASSERT leaves only this helper, not the test that called it.
  void Add(const std::wstring& relative, const std::string& contents) {
    const std::wstring path = folder.File(relative);
    ASSERT_EQ(quorva::MakeFolderPath(quorva::ParentFolder(path)), 0u);
    ASSERT_TRUE(WriteTextFile(path, contents));
    manifest += SizeAndDigest(path) + " " + quorva::WideToUtf8Lossy(relative) + "\r\n";
  }
  // Call after the last Add, as it writes the lines collected up to now. The manifest has no line
  // for itself.
  void WriteManifest() {
    ASSERT_TRUE(WriteTextFile(folder.File(L"install_manifest.txt"), manifest));
  }
};

// --- The lock ----------------------------------------------------------------

TEST(InstallLockTest, OneRunAtATimeAndAnyOtherErrorEndsAtOnce) {
  ScopedTemporaryFolder work;
  // The folder "Programs" does not exist yet, so the first TakeLock also shows that the lock's
  // folder is made.
  const std::wstring lock_path = work.File(L"Programs\\Quorva AI.lock");
  auto run = SilentRun();
  {
    // Held until the end of this block. Sharing is checked for each handle and not for each
    // process, so a second attempt from the same process is refused just as one from another
    // installer would be.
    quorva::LockResult first = quorva::TakeLock(lock_path, 0, run);
    ASSERT_EQ(first.outcome, Outcome::kDone) << first.error;
    // A second run waits and then says the first kept it.
    quorva::LockResult second = quorva::TakeLock(lock_path, 1, run);
    EXPECT_EQ(second.outcome, Outcome::kBusy);
    EXPECT_EQ(second.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(second.lock.is_valid());
  }
  // Closed (as when a run is killed), the lock file is gone and free again.
  EXPECT_FALSE(quorva::Exists(lock_path));
  // The result is a temporary, so this lock is released again at the end of the statement.
  EXPECT_EQ(quorva::TakeLock(lock_path, 0, run).outcome, Outcome::kDone);

  // A lock that cannot be made (a file where its folder should be): at once,
  // not after a wait, and not called "in use".
  ASSERT_TRUE(WriteTextFile(work.File(L"file"), "x"));
  const ULONGLONG before = GetTickCount64();
  // MakeFolderPath finds a file where the lock's folder should be and returns ERROR_DIRECTORY, so
  // TakeLock ends before its first attempt. The long wait of 300 seconds is there to make a wrong
  // wait show.
  quorva::LockResult failed = quorva::TakeLock(work.File(L"file\\Quorva AI.lock"), 300, run);
  EXPECT_EQ(failed.outcome, Outcome::kFailed);
  EXPECT_NE(failed.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_NE(failed.error, 0u);
  // 300'000 milliseconds is the whole wait that was allowed; staying below it shows that the time
  // was not used up.
  EXPECT_LT(GetTickCount64() - before, 300'000u);
}

// --- Holders -------------------------------------------------------------------

TEST(FolderHoldersTest, EveryKindOfHolderIsFoundAndNamed) {
  ScopedTemporaryFolder work;
  const std::wstring tree = work.File(L"Quorva AI");
  const std::wstring other = work.File(L"Quorva AI.staging");
  ASSERT_EQ(quorva::MakeFolderPath(tree + L"\\data\\flutter_assets"), 0u);
  ASSERT_EQ(quorva::MakeFolderPath(other), 0u);
  ASSERT_TRUE(WriteTextFile(tree + L"\\data\\icudtl.dat", "icu"));
  ASSERT_TRUE(WriteTextFile(other + L"\\quorva_ai.exe", "exe"));
  // The starting point: nothing is held, so whatever is found below comes from the handles the
  // test opens itself.
  EXPECT_FALSE(quorva::FindBusyItem({tree, other}).has_value());

  struct Case {
    const char* name;
    std::wstring path;
    DWORD share;
    DWORD flags;
  };
  // The rows differ in what the holder shares and in where the item lies. The row that shares
  // everything matters most: a check that opened with sharing would miss it. The last row needs
  // the search to go on past a first tree that is free.
  const Case cases[] = {
      {"file shared for reading", tree + L"\\data\\icudtl.dat", FILE_SHARE_READ, 0},
      {"file sharing everything", tree + L"\\data\\icudtl.dat",
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0},
      {"open folder", tree + L"\\data\\flutter_assets",
       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_FLAG_BACKUP_SEMANTICS},
      {"in the second tree", other + L"\\quorva_ai.exe", FILE_SHARE_READ, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Closed at the end of each round, so every row starts with free trees.
    UniqueFileHandle held = OpenHeld(c.path, c.share, c.flags);
    ASSERT_TRUE(held.is_valid());
    std::optional<quorva::BusyItem> busy = quorva::FindBusyItem({tree, other});
    ASSERT_TRUE(busy.has_value());
    // The item itself must be named, not the tree it lies in, because the holder is looked up by
    // this path.
    EXPECT_EQ(busy->path, c.path);
    EXPECT_EQ(busy->error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  }

  // A program whose working folder is inside the tree (what keeps Windows,
  // and Wine, from renaming the tree) holds that folder.
  {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    // The helper program is expected in the same folder as the test's own executable.
    std::wstring program = quorva::ParentFolder(own) + L"\\installer_engine_fake_app_1.exe";
    // The ready file lies beside the two trees and not inside them, so it cannot turn up as a busy
    // item itself.
    const UniqueHandle process =
        quorva_testing::StartFolderHolder(program, tree + L"\\data", work.File(L"holder.ready"));
    ASSERT_TRUE(process);
    std::optional<quorva::BusyItem> busy = quorva::FindBusyItem({tree, other});
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->path, tree + L"\\data");
    TerminateProcess(process.get(), 1);
    // TerminateProcess returns before the process is gone. Without this wait its working folder
    // could still be held at the next check.
    WaitForSingleObject(process.get(), 10'000);
    EXPECT_FALSE(quorva::FindBusyItem({tree, other}).has_value());
  }

  // Held past the wait: the item and its holders as the Restart Manager
  // names them; a process it cannot name is left out.
  restart_manager_holders = {{L"Scanner", 11}, {L"", 12}, {L"Editor", 13}};
  // Forgets the paths asked for earlier, so the check below can only be met by this wait.
  restart_manager_asked.clear();
  UniqueFileHandle held = OpenHeld(tree + L"\\data\\icudtl.dat", FILE_SHARE_READ);
  auto run = SilentRun();
  std::wstring holder;
  // With 0 seconds this is a single look, which finds the file held and asks for its holders.
  // Process 12 has an empty name and drops out, leaving the other two in their order.
  std::optional<quorva::BusyItem> busy = quorva::WaitForHolders({tree}, 0, run, &holder);
  ASSERT_TRUE(busy.has_value());
  EXPECT_EQ(holder, L"Scanner (process 11), Editor (process 13)");
  EXPECT_THAT(restart_manager_asked, ::testing::Contains(tree + L"\\data\\icudtl.dat"));
  // With no holders in the list, the name falls back to the general wording.
  restart_manager_holders.clear();
  EXPECT_EQ(quorva::NameHolder(tree), L"another program");

  // A holder that lets go within the wait: the wait ends free.
  HANDLE raw = held.release();
  // The thread alone owns the handle now, since release() took it from |held|; it is closed
  // exactly once.
  std::thread let_go([raw] {
    Sleep(300);
    CloseHandle(raw);
  });
  // The limit of 60 seconds is far above the 300 milliseconds the holder needs, so a slow machine
  // does not fail the test.
  EXPECT_FALSE(quorva::WaitForHolders({tree}, 60, run, &holder).has_value());
  // Must be reached on every path, because destroying a thread that was not joined ends the
  // program. That is why the check above is an EXPECT and not an ASSERT.
  let_go.join();
}

// --- Deleting trees --------------------------------------------------------------

TEST(DeleteTreeTest, DeletesFoldersOnlyAndNamesWhatStays) {
  ScopedTemporaryFolder work;
  const std::wstring tree = work.File(L"Quorva AI.removing");
  ASSERT_EQ(quorva::MakeFolderPath(tree + L"\\data\\flutter_assets\\fonts"), 0u);
  ASSERT_TRUE(WriteTextFile(tree + L"\\data\\flutter_assets\\fonts\\a.ttf", "font"));
  ASSERT_TRUE(WriteTextFile(tree + L"\\readonly.dll", "dll"));
  // The system refuses to delete a read-only file, so the tree can only go if DeleteTree clears
  // the attribute.
  SetFileAttributesW((tree + L"\\readonly.dll").c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(quorva::DeleteTree(tree), 0u);
  EXPECT_FALSE(quorva::Exists(tree));
  EXPECT_EQ(quorva::DeleteTree(tree), 0u);  // absent: done

  // A file where a tree is expected is not ours to delete.
  const std::wstring file = work.File(L"Quorva AI.staging");
  // An ordinary file under the name a staging folder would have.
  ASSERT_TRUE(WriteTextFile(file, ""));
  std::wstring failed;
  EXPECT_EQ(quorva::DeleteTree(file, &failed), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_EQ(failed, file);
  EXPECT_TRUE(quorva::Exists(file));

  // A file in use stays, and is named; the rest goes.
  ASSERT_EQ(quorva::MakeFolderPath(tree + L"\\data"), 0u);
  ASSERT_TRUE(WriteTextFile(tree + L"\\data\\held.dat", "held"));
  ASSERT_TRUE(WriteTextFile(tree + L"\\free.dat", "free"));
  {
    // Sharing for reading does not include deletion, so DeleteFileW fails on this file with a
    // sharing violation.
    UniqueFileHandle held = OpenHeld(tree + L"\\data\\held.dat", FILE_SHARE_READ);
    EXPECT_EQ(quorva::DeleteTree(tree, &failed), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The folders "data" and |tree| then fail as well, being not empty, yet the first failure is
    // the one reported: the file that caused the others.
    EXPECT_EQ(failed, tree + L"\\data\\held.dat");
    // The walk goes on after a failure, so whatever is free is deleted in the same call.
    EXPECT_FALSE(quorva::Exists(tree + L"\\free.dat"));
  }
  // Once the handle is closed, a second call finishes what the first one left.
  EXPECT_EQ(quorva::DeleteTree(tree), 0u);
  EXPECT_FALSE(quorva::Exists(tree));
}

// --- The manifest and staging -----------------------------------------------------

TEST(PayloadStagingTest, ManifestLines) {
  // Sixty-four hexadecimal digits for 32 bytes, each of them 0xAA.
  const std::string digest(64, 'a');
  struct Case {
    const char* name;
    std::string text;
    bool valid;
  };
  // The refused paths are those that leave the staging folder, start from a drive or root, name a
  // data stream, or are not written with single backslashes. The oversized number has 23 digits,
  // more than 64 bits can hold. An empty manifest is valid and lists no files.
  const Case cases[] = {
      {"two files, CRLF", "3 " + digest + " quorva_ai.exe\r\n5 " + digest + " data\\app.so\r\n",
       true},
      {"a name with spaces and non-ASCII",
       "1 " + digest + " data\\flutter_assets\\Bj\xC3\xB6rk s\xC3\xA4ngs.txt\n", true},
      {"empty", "", true},
      {"upper-case digest", "1 " + std::string(64, 'A') + " a.dll\n", false},
      {"short digest", "1 " + std::string(63, 'a') + " a.dll\n", false},
      {"no path", "1 " + digest + " \n", false},
      {"no size", digest + " a.dll\n", false},
      {"size too large", "99999999999999999999999 " + digest + " a.dll\n", false},
      {"parent folder", "1 " + digest + " ..\\evil.dll\n", false},
      {"parent folder inside", "1 " + digest + " data\\..\\..\\evil.dll\n", false},
      {"absolute", "1 " + digest + " C:\\Windows\\evil.dll\n", false},
      {"rooted", "1 " + digest + " \\evil.dll\n", false},
      {"data stream", "1 " + digest + " a.dll:stream\n", false},
      {"forward slash", "1 " + digest + " data/app.so\n", false},
      {"empty part", "1 " + digest + " data\\\\app.so\n", false},
      {"invalid UTF-8", "1 " + digest + " a\xFF.dll\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring error;
    std::optional<quorva::Manifest> manifest = quorva::ParseManifest(c.text, &error);
    EXPECT_EQ(manifest.has_value(), c.valid) << quorva::WideToUtf8Lossy(error);
    if (!c.valid) {
      EXPECT_THAT(quorva::WideToUtf8Lossy(error), HasSubstr("line 1"));
    }
  }
  // Also shows that a caller not interested in the error text may pass null.
  std::optional<quorva::Manifest> two = quorva::ParseManifest(cases[0].text, nullptr);
  ASSERT_TRUE(two.has_value());
  ASSERT_EQ(two->files.size(), 2u);
  EXPECT_EQ(two->files[1].path, L"data\\app.so");
  EXPECT_EQ(two->files[1].size, 5u);
  EXPECT_EQ(two->files[1].sha256[0], 0xAA);
  // The manifest's own size counts too, as it is copied along with the files it lists.
  EXPECT_EQ(two->total_bytes, 3u + 5u + cases[0].text.size());
}

TEST(PayloadStagingTest, StagesVerifiesAndFlushesAndFindsEveryDifference) {
  Payload payload;
  payload.Add(L"quorva_ai.exe", "the application");
  payload.Add(L"flutter_windows.dll", "the embedding");
  payload.Add(L"data\\flutter_assets\\AssetManifest.json", "{}");
  // A file without any bytes must be staged and verified like the others; its absence is one of
  // the differences tried below.
  payload.Add(L"data\\empty.txt", "");
  payload.WriteManifest();
  std::wstring error;
  std::optional<quorva::Manifest> manifest = quorva::ReadManifest(payload.folder.path(), &error);
  ASSERT_TRUE(manifest.has_value()) << quorva::WideToUtf8Lossy(error);

  ScopedTemporaryFolder work;
  const std::wstring staging = work.File(L"Quorva AI.staging");
  // The application first, alone.
  quorva::StagingResult staged = quorva::StageFiles(*manifest, payload.folder.path(), staging,
                                                    quorva::StagingPart::kApplication);
  ASSERT_TRUE(staged.done) << quorva::WideToUtf8Lossy(staged.detail);
  EXPECT_TRUE(quorva::Exists(staging + L"\\quorva_ai.exe"));
  EXPECT_FALSE(quorva::Exists(staging + L"\\flutter_windows.dll"));
  // Verification covers the whole manifest, so it has to fail while only the application is in
  // place.
  EXPECT_FALSE(quorva::VerifyStaged(*manifest, staging).done);
  staged =
      quorva::StageFiles(*manifest, payload.folder.path(), staging, quorva::StagingPart::kTheRest);
  ASSERT_TRUE(staged.done) << quorva::WideToUtf8Lossy(staged.detail);
  // The manifest is staged as well, byte for byte, line endings included.
  EXPECT_EQ(ReadTextFile(staging + L"\\install_manifest.txt"), payload.manifest);
  EXPECT_TRUE(quorva::VerifyStaged(*manifest, staging).done);
  EXPECT_TRUE(quorva::FlushStaged(*manifest, staging).done);

  // Each difference is found and named.
  struct Case {
    const char* name;
    std::wstring file;
    std::string contents;  // empty: deleted
    const char* said;
  };
  // The changed text is as long as the original, so the size matches and only the digest can tell
  // them apart. The cut one has 1 byte where the manifest says 2. The missing one fails with error
  // 2, ERROR_FILE_NOT_FOUND.
  const Case cases[] = {
      {"one byte changed", L"flutter_windows.dll", "the embeddinG", "SHA-256 differs"},
      {"cut short", L"data\\flutter_assets\\AssetManifest.json", "{", "2 bytes expected, 1 found"},
      {"missing", L"data\\empty.txt", "", "could not be read (error 2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring path = staging + L"\\" + c.file;
    // Kept so the file can be put back at the end of the round; each row then has exactly one
    // difference from the manifest.
    const std::string before = ReadTextFile(path);
    if (c.contents.empty()) {
      ASSERT_TRUE(DeleteFileW(path.c_str()));
    } else {
      ASSERT_TRUE(WriteTextFile(path, c.contents));
    }
    quorva::StagingResult verified = quorva::VerifyStaged(*manifest, staging);
    EXPECT_FALSE(verified.done);
    // The full path in the staging folder is reported, not the relative one of the manifest.
    EXPECT_EQ(verified.failed_path, path);
    EXPECT_THAT(quorva::WideToUtf8Lossy(verified.detail), HasSubstr(c.said));
    ASSERT_TRUE(WriteTextFile(path, before));
  }
  // Confirms that every file was put back and the rows left nothing behind.
  EXPECT_TRUE(quorva::VerifyStaged(*manifest, staging).done);

  // A staging folder that cannot be written (a file in its place), and a
  // payload file that is missing: the file is named, nothing is replaced.
  const std::wstring blocked = work.File(L"Blocked.staging");
  // A file stands where the staging folder should be, so no folder of that name can be made.
  ASSERT_TRUE(WriteTextFile(blocked, ""));
  staged = quorva::StageFiles(*manifest, payload.folder.path(), blocked,
                              quorva::StagingPart::kApplication);
  EXPECT_FALSE(staged.done);
  EXPECT_EQ(ReadTextFile(blocked), "");
  // Deleted after the manifest was read, so the manifest still lists a file the payload no longer
  // has.
  ASSERT_TRUE(DeleteFileW(payload.folder.File(L"flutter_windows.dll").c_str()));
  staged = quorva::StageFiles(*manifest, payload.folder.path(), work.File(L"Other.staging"),
                              quorva::StagingPart::kTheRest);
  EXPECT_FALSE(staged.done);
  // The path named is the target in the staging folder, although it is the source that is missing.
  EXPECT_EQ(staged.failed_path, work.File(L"Other.staging\\flutter_windows.dll"));
}

// --- The application: running, start and health -------------------------------------

class AppProcessTest : public ::testing::Test {
 protected:
  // Gives each test its own copy of the helper program under the application's name. What that
  // program does is chosen through the environment variable QUORVA_FAKE_APP, which a started
  // process inherits.
  void SetUp() override {
    wchar_t own[MAX_PATH];
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    const std::wstring fake = quorva::ParentFolder(own) + L"\\installer_engine_fake_app_1.exe";
    ASSERT_TRUE(CopyFileW(fake.c_str(), folder_.File(L"quorva_ai.exe").c_str(), FALSE));
  }
  // A null value removes the variable, so programs started by later tests do not inherit the last
  // behaviour.
  void TearDown() override { SetEnvironmentVariableW(L"QUORVA_FAKE_APP", nullptr); }

  ScopedTemporaryFolder folder_{L"quorva-app-"};
};

TEST_F(AppProcessTest, HealthNeedsAWindowAndNoFailureForTheWatchAfterIt) {
  // The bounds are generous (a loaded machine starts programs slowly under
  // Wine); only the no-window cases wait for theirs.
  struct Case {
    const wchar_t* behaviour;
    int window_seconds;
    int watch_seconds;
    Outcome outcome;
    DWORD exit_code;
  };
  // The rows show where the lines run. Ending with code 0 after the window is healthy, while 1 or
  // 0xC0000005 at the same point is a failure. Ending before any window is its own outcome even
  // with code 0, and a hidden window counts as none.
  const Case cases[] = {
      {L"window", 60, 1, Outcome::kHealthy, 0},
      // closed by a person after its window showed
      {L"window-then-exit 1000 0", 60, 10, Outcome::kHealthy, 0},
      {L"window-then-exit 1000 0xC0000005", 60, 10, Outcome::kFailedAfterWindow, 0xC0000005},
      {L"window-then-exit 1000 1", 60, 10, Outcome::kFailedAfterWindow, 1},
      {L"exit 0", 60, 1, Outcome::kEndedBeforeWindow, 0},
      {L"exit 0xC0000135", 60, 1, Outcome::kEndedBeforeWindow, 0xC0000135},
      {L"no-window", 2, 1, Outcome::kNoWindow, 0},
      {L"hidden-window", 2, 1, Outcome::kNoWindow, 0},
  };
  auto run = SilentRun();
  for (const Case& c : cases) {
    SCOPED_TRACE(quorva::WideToUtf8Lossy(c.behaviour));
    // Set before the start, because a process gets its copy of the environment when it is created.
    SetEnvironmentVariableW(L"QUORVA_FAKE_APP", c.behaviour);
    quorva::Health health =
        quorva::StartAndWatch(folder_.path(), c.window_seconds, c.watch_seconds, run);
    EXPECT_EQ(health.outcome, c.outcome);
    // The exit code is compared only where the application ended by itself with a failure or too
    // early.
    if (c.outcome == Outcome::kFailedAfterWindow || c.outcome == Outcome::kEndedBeforeWindow) {
      EXPECT_EQ(health.exit_code, c.exit_code);
    }
    if (c.outcome != Outcome::kHealthy || c.exit_code != 0) {
      // Whatever was not healthy was ended: nothing holds the application.
      EXPECT_FALSE(quorva::AppIsRunning(folder_.path()));
    }
    // A healthy application whose window stays open is left running. It has to be ended here, or
    // the next row would start with one already there.
    if (quorva::AppIsRunning(folder_.path())) {
      // A single look, which reports the application as running without waiting for it.
      EXPECT_EQ(quorva::WaitForAppExit(folder_.path(), 0, run), Outcome::kStillRunning);
      // Ended while the installer waits: it saw one run and exit.
      std::thread end([this] {
        Sleep(300);
        EndProcessesOf(folder_.File(L"quorva_ai.exe"));
      });
      // kExited and not kNotRunning, since the application was seen running and then ended during
      // the wait.
      EXPECT_EQ(quorva::WaitForAppExit(folder_.path(), 60, run), Outcome::kExited);
      end.join();
    }
  }
  // After the last row nothing runs from this folder, and a look that never saw the application
  // gives kNotRunning.
  EXPECT_EQ(quorva::WaitForAppExit(folder_.path(), 0, run), Outcome::kNotRunning);
  ASSERT_TRUE(DeleteFileW(folder_.File(L"quorva_ai.exe").c_str()));
  // Without the program the start itself fails, which must come back as kFailed with the system's
  // error and not as a missing window.
  quorva::Health missing = quorva::StartAndWatch(folder_.path(), 2, 1, run);
  EXPECT_EQ(missing.outcome, Outcome::kFailed);
  EXPECT_EQ(missing.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A missing executable counts as not running, so a first install has nothing to wait for.
  EXPECT_EQ(quorva::WaitForAppExit(folder_.path(), 0, run), Outcome::kNotRunning);
}

// --- The registry -------------------------------------------------------------------

TEST(InstallRegistryTest, EntryAndRecord) {
  // The test works on the user's real keys, so leftovers of an earlier run are removed first; an
  // old InstallDate, for one, would survive the next write. Neither call fails when there is
  // nothing to delete.
  quorva::DeleteUninstallEntry();
  quorva::DeleteRecord();
  // One byte more than 3 MiB, so that rounding down would show in EstimatedSize.
  const quorva::UninstallEntry entry{L"C:\\Users\\a\\Programs\\Quorva AI", L"1.0.0.4",
                                     L"Quorva Example AG", 3 * 1024 * 1024 + 1};
  ASSERT_EQ(quorva::WriteUninstallEntry(entry), 0u);
  auto read = [](const wchar_t* name) {
    DWORD bytes = 0;
    RegGetValueW(HKEY_CURRENT_USER, quorva::kUninstallKey, name, RRF_RT_REG_SZ, nullptr, nullptr,
                 &bytes);
    std::wstring value(bytes / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, quorva::kUninstallKey, name, RRF_RT_REG_SZ, nullptr,
                     value.data(), &bytes) != ERROR_SUCCESS) {
      return std::wstring(L"<none>");
    }
    return std::wstring(value.c_str());
  };
  // Gives 0 when the value is missing, so it only suits values expected to be something else.
  auto number = [](const wchar_t* name) {
    DWORD value = 0;
    DWORD bytes = sizeof(value);
    RegGetValueW(HKEY_CURRENT_USER, quorva::kUninstallKey, name, RRF_RT_REG_DWORD, nullptr, &value,
                 &bytes);
    return value;
  };
  EXPECT_EQ(read(L"DisplayName"), L"Quorva AI");
  EXPECT_EQ(read(L"DisplayVersion"), L"1.0.0.4");
  EXPECT_EQ(read(L"Publisher"), L"Quorva Example AG");
  EXPECT_EQ(read(L"DisplayIcon"), entry.folder + L"\\quorva_ai.exe,0");
  EXPECT_EQ(read(L"InstallLocation"), entry.folder);
  EXPECT_EQ(read(L"UninstallString"), L"\"" + entry.folder + L"\\uninstall.exe\" uninstall");
  EXPECT_EQ(read(L"QuietUninstallString"),
            L"\"" + entry.folder + L"\\uninstall.exe\" uninstall --silent");
  // 3145729 bytes are 3072 full kilobytes and one byte, which rounds up to 3073.
  EXPECT_EQ(number(L"EstimatedSize"), 3u * 1024 + 1);
  EXPECT_EQ(number(L"NoModify"), 1u);
  EXPECT_EQ(number(L"NoRepair"), 1u);
  // Only the length of yyyymmdd is checked, as the date is that of the day the test runs.
  EXPECT_EQ(read(L"InstallDate").size(), 8u);
  EXPECT_EQ(quorva::UninstallEntryVersion(), L"1.0.0.4");
  // The first install's date stays through later writes.
  RegSetKeyValueW(HKEY_CURRENT_USER, quorva::kUninstallKey, L"InstallDate", REG_SZ, L"20200131",
                  9 * sizeof(wchar_t));
  // The second write finds a date in the entry and must leave it alone, while it writes the other
  // values again.
  ASSERT_EQ(quorva::WriteUninstallEntry(entry), 0u);
  EXPECT_EQ(read(L"InstallDate"), L"20200131");
  ASSERT_EQ(quorva::DeleteUninstallEntry(), 0u);
  EXPECT_FALSE(quorva::UninstallEntryVersion().has_value());
  // Deleting an entry that is already gone is a success too.
  EXPECT_EQ(quorva::DeleteUninstallEntry(), 0u);

  // The run's result and the single values share one key, so the next write adds to the record
  // without disturbing what is in it.
  ASSERT_EQ(quorva::WriteRunResult(L"1.0.0.4", false, 13, L"It did not start."), 0u);
  ASSERT_EQ(quorva::WriteRecordValue(L"FailedVersion", L"1.0.0.4"), 0u);
  EXPECT_EQ(quorva::ReadRecordValue(L"Run"), L"install");
  EXPECT_EQ(quorva::ReadRecordValue(L"Reason"), L"It did not start.");
  EXPECT_EQ(quorva::ReadRecordValue(L"FailedVersion"), L"1.0.0.4");
  const std::wstring time = quorva::ReadRecordValue(L"Time").value_or(L"");
  // A date of 10 characters, the T, a time of 8 and the Z make 20.
  EXPECT_EQ(time.size(), 20u);
  EXPECT_EQ(time.back(), L'Z');
  ASSERT_EQ(quorva::DeleteRecordValue(L"FailedVersion"), 0u);
  EXPECT_FALSE(quorva::ReadRecordValue(L"FailedVersion").has_value());
  EXPECT_EQ(quorva::DeleteRecordValue(L"FailedVersion"), 0u);
  // The record goes; the application's key only when nothing else is in it.
  RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Quorva AI\\Settings", L"Theme", REG_SZ, L"dark",
                  5 * sizeof(wchar_t));
  // The subkey "Settings" is still there, so the application's key is not empty and has to stay.
  ASSERT_EQ(quorva::DeleteRecord(), 0u);
  EXPECT_FALSE(quorva::ReadRecordValue(L"Run").has_value());
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, quorva::kAppKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Quorva AI\\Settings");
  // Writing a result creates the record anew. With "Settings" removed it is now the only thing in
  // the application's key, so deleting the record should take that key away too.
  ASSERT_EQ(quorva::WriteRunResult(L"1.0.0.4", true, 0, L"Removed."), 0u);
  ASSERT_EQ(quorva::DeleteRecord(), 0u);
  // The open is expected to fail, and a failed open leaves no handle to close.
  EXPECT_NE(RegOpenKeyExW(HKEY_CURRENT_USER, quorva::kAppKey, 0, KEY_READ, &key), ERROR_SUCCESS);
}

// --- The shortcut -------------------------------------------------------------------

TEST(StartMenuShortcutTest, StartsTheApplicationInItsFolder) {
  // COM must be ready on this thread before the shell link objects are created, and it is closed
  // again as the last step of the test.
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  ScopedTemporaryFolder work;
  // The folder "Programs" is missing at first, so writing the shortcut has to make it.
  const std::wstring shortcut = work.File(L"Programs\\Quorva AI.lnk");
  // A target that need not exist on the machine, as only the stored text is compared.
  const std::wstring folder = L"C:\\Users\\a\\AppData\\Local\\Programs\\Quorva AI";
  ASSERT_HRESULT_SUCCEEDED(quorva::WriteShortcut(shortcut, folder));
  {
    // Reads the saved file back through the shell's own interfaces, so the check does not lean on
    // the code that wrote it.
    IShellLinkW* link = nullptr;
    ASSERT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IShellLinkW, reinterpret_cast<void**>(&link)));
    IPersistFile* file = nullptr;
    ASSERT_HRESULT_SUCCEEDED(
        link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)));
    ASSERT_HRESULT_SUCCEEDED(file->Load(shortcut.c_str(), STGM_READ));
    wchar_t text[MAX_PATH] = {};
    // SLGP_RAWPATH returns the path as it was stored, without expanding environment variables in
    // it.
    ASSERT_HRESULT_SUCCEEDED(link->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH));
    EXPECT_EQ(std::wstring(text), folder + L"\\quorva_ai.exe");
    ASSERT_HRESULT_SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH));
    EXPECT_EQ(std::wstring(text), folder);
    // Both interfaces are released before the file is deleted and before COM is closed.
    file->Release();
    link->Release();
  }
  EXPECT_EQ(quorva::DeleteShortcut(shortcut), 0u);
  EXPECT_FALSE(quorva::Exists(shortcut));
  EXPECT_EQ(quorva::DeleteShortcut(shortcut), 0u);
  std::optional<std::wstring> programs = quorva::StartMenuShortcutPath();
  ASSERT_TRUE(programs.has_value());
  // Only the end is compared, since the folder in front depends on the user's profile.
  EXPECT_THAT(quorva::WideToUtf8Lossy(*programs), ::testing::EndsWith("\\Quorva AI.lnk"));
  CoUninitialize();
}

// --- The account ---------------------------------------------------------------------

TEST(AccountCheckTest, OnlyThePersonLoggedOnToTheSession) {
  struct Case {
    const char* name;
    AccountSeam seam;
    bool same_user;
    const char* said;
  };
  const Case cases[] = {
      {"the session's own user", AccountSeam::kReal, true, ""},
      {"another account's credentials", AccountSeam::kOtherSessionUser, false,
       "PersonAtTheDesk who is logged on"},
      {"SYSTEM", AccountSeam::kSystemToken, false, "the SYSTEM account"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays set for the whole of CheckAccount, so a name handed out by the fake query is also
    // freed by the matching fake.
    account_seam = c.seam;
    quorva::AccountCheck check = quorva::CheckAccount();
    // Put back before the results are checked, so nothing after the call, the output of a failed
    // check included, runs with a false account.
    account_seam = AccountSeam::kReal;
    EXPECT_EQ(check.same_user, c.same_user) << quorva::WideToUtf8Lossy(check.reason);
    EXPECT_THAT(quorva::WideToUtf8Lossy(check.reason), HasSubstr(c.said));
  }
}

// --- The command line -------------------------------------------------------------------

TEST(EngineOptionsTest, CommandLines) {
  struct Case {
    std::vector<std::wstring> arguments;
    bool test_hooks;
    bool understood;
  };
  // Each refused row has one fault in an otherwise plausible line. The waiting times for tests are
  // accepted only when |test_hooks| is set, and even then must be numbers; the same option is
  // refused without it.
  const Case cases[] = {
      {{L"install", L"--payload=C:\\Temp\\ns1\\bundle", L"--folder=C:\\P\\Quorva AI"}, false, true},
      {{L"install", L"--payload=C:\\b", L"--folder=C:\\P\\Quorva AI\\", L"--silent",
        L"--publisher=Quorva Example AG"},
       false,
       true},
      {{L"uninstall"}, false, true},
      {{L"uninstall", L"--silent"}, false, true},
      {{}, false, false},
      {{L"/S"}, false, false},
      {{L"install", L"--folder=C:\\P\\Quorva AI"}, false, false},               // no payload
      {{L"install", L"--payload=C:\\b", L"--folder=Quorva AI"}, false, false},  // relative
      {{L"install", L"--payload=C:\\b", L"--folder=\\\\server\\share\\Q"}, false, false},
      {{L"install", L"--payload=C:\\b", L"--folder=C:\\"}, false, false},  // a drive's root
      {{L"install", L"--payload=C:\\b", L"--folder=C:\\Q:stream"}, false, false},
      {{L"uninstall", L"--folder=C:\\Elsewhere"}, false, false},
      {{L"uninstall", L"--test-holder-seconds=3"}, false, false},  // a release refuses these
      {{L"uninstall", L"--test-holder-seconds=3", L"--test-window-seconds=2"}, true, true},
      {{L"uninstall", L"--test-holder-seconds=x"}, true, false},
  };
  for (const Case& c : cases) {
    // Joined only for the trace, so a failure shows which command line it belongs to.
    std::wstring line;
    for (const auto& argument : c.arguments) line += argument + L" ";
    SCOPED_TRACE(quorva::WideToUtf8Lossy(line));
    std::wstring error;
    std::optional<quorva::EngineOptions> options =
        quorva::ParseEngineOptions(c.arguments, c.test_hooks, &error);
    EXPECT_EQ(options.has_value(), c.understood) << quorva::WideToUtf8Lossy(error);
  }
  std::wstring error;
  auto options = quorva::ParseEngineOptions(
      {L"install", L"--payload=C:/b/", L"--folder=C:\\P\\x\\..\\Quorva AI\\", L"--silent",
       L"--publisher=Quorva Example AG"},
      false, &error);
  // Shows the clean-up of paths: "C:/b/" becomes "C:\b", and "C:\P\x\..\Quorva AI\" becomes
  // "C:\P\Quorva AI", with the parent step resolved and the last backslash gone.
  ASSERT_TRUE(options.has_value());
  EXPECT_EQ(options->folder, L"C:\\P\\Quorva AI");
  EXPECT_EQ(options->payload, L"C:\\b");
  EXPECT_TRUE(options->silent);
  EXPECT_EQ(options->publisher, L"Quorva Example AG");
  options = quorva::ParseEngineOptions(
      {L"uninstall", L"--test-holder-seconds=3", L"--test-window-seconds=2"}, true, &error);
  ASSERT_TRUE(options.has_value());
  // Each number has to land in its own field, which is why the two differ.
  EXPECT_EQ(options->waits.holder_seconds, 3);
  EXPECT_EQ(options->waits.window_seconds, 2);
  EXPECT_EQ(options->kind, quorva::RunKind::kUninstall);
}

}  // namespace
}  // namespace quorva_testing
