/*
 * Carries out one install or uninstall by performing, one after another, the operations that an
 * InstallerSteps object hands out. RunInstaller settles the folder, the version and the manifest,
 * then builds a Run and calls Perform. Perform asks for the next operation, PerformOne turns it
 * into file, registry or process work, and the resulting OperationReport goes back to the steps,
 * which choose what follows. The order of the work is therefore decided by the steps, and this
 * code keeps just what must outlast one operation: the lock, the moved image and whether the
 * application was seen running. An install whose payload has no readable version or manifest ends
 * before any step is taken.
 */
#include "installer_engine/installer_run.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "installer_engine/account_check.h"
#include "installer_engine/app_process.h"
#include "installer_engine/folder_holders.h"
#include "installer_engine/folder_operations.h"
#include "installer_engine/install_lock.h"
#include "installer_engine/install_registry.h"
#include "installer_engine/payload_staging.h"
#include "installer_engine/run_context.h"
#include "installer_engine/self_move.h"
#include "installer_engine/start_menu_shortcut.h"
#include "update_policy/trust_rules.h"
#include "update_windows/trust_verification.h"

namespace quorva {
namespace {

// The steps exchange std::string while the Windows side uses std::wstring, so text is converted
// wherever it crosses between them.
std::string Utf8(const std::wstring& text) { return WideToUtf8Lossy(text); }
std::wstring Wide(const std::string& text) { return Utf8ToWideLossy(text); }

std::string ErrorDetail(DWORD error) { return Utf8(ErrorText(error)); }

// The product version of "<folder>\quorva_ai.exe"; "" when it has none.
std::string VersionIn(const std::wstring& folder) {
  std::optional<ProductVersion> version = ProductVersionOfFile(folder + L"\\" + kApplicationFile);
  return version ? ProductVersionText(*version) : std::string();
}

OperationReport Report(Outcome outcome, std::string detail = {}) {
  OperationReport report;
  report.outcome = outcome;
  report.detail = std::move(detail);
  return report;
}

// Turns a Windows error code into a report. A failure's detail is the given sentence followed by
// the system's text in brackets.
OperationReport DoneOr(DWORD error, const std::wstring& what) {
  if (error == ERROR_SUCCESS) return Report(Outcome::kDone);
  return Report(Outcome::kFailed, Utf8(what + L" (" + ErrorText(error) + L")"));
}

// Windows has two codes for a full disk, and which one arrives depends on the call that failed, so
// both are tested.
bool IsDiskFull(DWORD error) { return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL; }

// One run from its first operation to its exit code. It keeps a reference to the options, so they
// must outlive it.
class Run {
 public:
  Run(const EngineOptions& options, std::string version, std::optional<Manifest> manifest)
      : options_(options),
        run_(options.kind, options.silent),
        version_(std::move(version)),
        manifest_(std::move(manifest)) {}

  int Perform() {
    RunRequest request;
    request.kind = options_.kind;
    request.silent = options_.silent;
    request.version = version_;
    request.folder = Utf8(options_.folder);
    request.waits = options_.waits;
    InstallerSteps steps(request);
    SayLines(steps);
    while (steps.next().kind != Operation::Kind::kEnd) {
      // This refers to what the steps currently hold, so it is used before Done takes the report
      // and is fetched again on the next round.
      const Operation& operation = steps.next();
      run_.PausePoint(operation.pause_point);
      steps.Done(PerformOne(operation));
      SayLines(steps);
    }
    const int exit_code = steps.next().exit_code;
    lock_.reset();
    if (!moved_image_.original.empty()) {
      PutImageBack(moved_image_);  // nothing was removed: the entry still names it
    }
    return exit_code;
  }

 private:
  // The suffix is appended directly to the install folder's path, with no separator added here, so
  // the trees' paths all begin with the same text.
  std::wstring TreePath(Tree tree) const { return options_.folder + TreeSuffix(tree); }

  void SayLines(InstallerSteps& steps) {
    for (const std::string& line : steps.TakeLines()) run_.Say(Wide(line));
  }

  // Performs one operation and reports how it went. Failures travel back as outcomes, so the steps
  // can choose what to do about them.
  OperationReport PerformOne(const Operation& operation) {
    using Kind = Operation::Kind;
    switch (operation.kind) {
      case Kind::kCheckAccount: {
        AccountCheck account = CheckAccount();
        return account.same_user ? Report(Outcome::kDone)
                                 : Report(Outcome::kOtherAccount, Utf8(account.reason));
      }
      case Kind::kTakeLock:
        return TakeTheLock(operation.seconds);
      case Kind::kWaitForAppExit:
        return WaitForTheApp(operation.seconds);
      case Kind::kObserve:
        return Observe();
      case Kind::kCheckSpace:
        return CheckSpace();
      case Kind::kStage:
        return Stage();
      // Without a manifest there is nothing to compare against, so NoManifest supplies a result
      // that goes through the same reporting as a real one.
      case Kind::kVerifyStaged:
        return StagingReport(manifest_ ? VerifyStaged(*manifest_, TreePath(Tree::kStaging))
                                       : NoManifest());
      case Kind::kFlushStaged:
        return StagingReport(manifest_ ? FlushStaged(*manifest_, TreePath(Tree::kStaging))
                                       : NoManifest());
      case Kind::kWaitForHolders:
        return WaitForTheHolders(operation);
      case Kind::kRename: {
        const std::wstring from = TreePath(operation.tree);
        const DWORD error = Rename(from, TreePath(operation.to));
        return error == ERROR_SUCCESS ? Report(Outcome::kDone)
                                      : Report(Outcome::kFailed, ErrorDetail(error));
      }
      case Kind::kDeleteTree: {
        if (!IsFolder(TreePath(operation.tree))) {
          // Absent, or a file of that name: not a tree of ours, left alone.
          return Report(Outcome::kDone);
        }
        // Filled by DeleteTree with the path it failed on, so that the detail can name that path
        // and not just the tree.
        std::wstring failed;
        const DWORD error = DeleteTree(TreePath(operation.tree), &failed);
        return error == ERROR_SUCCESS
                   ? Report(Outcome::kDone)
                   : Report(Outcome::kFailed, Utf8(failed + L": " + ErrorText(error)));
      }
      case Kind::kSetRecordValue:
        return DoneOr(WriteRecordValue(RecordValueName(operation.value), Wide(operation.text)),
                      L"The installer's record could not be written");
      case Kind::kDeleteRecordValue:
        return DoneOr(DeleteRecordValue(RecordValueName(operation.value)),
                      L"The installer's record could not be written");
      case Kind::kDeleteRecord:
        return DoneOr(DeleteRecord(), L"The installer's record could not be deleted");
      // Version and size are read from the installed folder itself, not from version_ or the
      // manifest, so the entry describes what is there when this operation runs.
      case Kind::kWriteEntry:
        return DoneOr(WriteUninstallEntry({options_.folder, Wide(VersionIn(options_.folder)),
                                           options_.publisher, TreeBytes(options_.folder)}),
                      L"The uninstall entry could not be written");
      case Kind::kDeleteEntry:
        // An entry that names another folder is left in place, and the operation still counts as
        // done.
        if (!EntryIsOurs()) return Report(Outcome::kDone);
        return DoneOr(DeleteUninstallEntry(), L"The uninstall entry could not be deleted");
      case Kind::kWriteShortcut: {
        std::optional<std::wstring> shortcut = StartMenuShortcutPath();
        if (!shortcut) return Report(Outcome::kFailed, "the Start menu's folder is not known");
        const HRESULT result = WriteShortcut(*shortcut, options_.folder);
        // The HRESULT is printed as eight hex digits, so access denied reads "error 0x80070005".
        return SUCCEEDED(result)
                   ? Report(Outcome::kDone)
                   : Report(Outcome::kFailed, Utf8(*shortcut + L" could not be written (error 0x") +
                                                  HexText(static_cast<DWORD>(result)) + ")");
      }
      case Kind::kDeleteShortcut: {
        std::optional<std::wstring> shortcut = StartMenuShortcutPath();
        // No known path, or a shortcut leading to another folder, means there is nothing of this
        // run's to delete, which is success.
        if (!shortcut || !ShortcutIsOurs(*shortcut)) return Report(Outcome::kDone);
        return DoneOr(DeleteShortcut(*shortcut), *shortcut + L" could not be deleted");
      }
      case Kind::kStartAndWatch:
        return Watch(operation);
      case Kind::kStartApp: {
        const DWORD error = StartApp(options_.folder);
        return DoneOr(error, L"Quorva AI could not be started");
      }
      case Kind::kShowMessage:
        // Show's return value becomes the outcome, which is how the user's answer reaches the
        // steps.
        return Report(run_.Show(Wide(operation.text), operation.buttons));
      case Kind::kRecordResult:
        return DoneOr(WriteRunResult(Wide(version_), options_.kind == RunKind::kUninstall,
                                     static_cast<DWORD>(operation.exit_code), Wide(operation.text)),
                      L"The installer's record could not be written");
      // Perform's loop stops before passing this kind on. If it came here it would fall through to
      // the failure below, as would a value outside the enumeration.
      case Kind::kEnd:
        break;
    }
    return Report(Outcome::kFailed, "not an operation this engine knows");
  }

  static std::string HexText(DWORD value) {
    // Eight digits and the terminator need nine characters, so the buffer has room to spare. A
    // value of 5 gives "00000005".
    char text[16];
    snprintf(text, sizeof(text), "%08lX", static_cast<unsigned long>(value));
    return text;
  }

  OperationReport TakeTheLock(int seconds) {
    // The lock's path is the folder's with ".lock" appended, so it lies beside the folder and not
    // in it: D:\Apps\X gives D:\Apps\X.lock. Removing or renaming the folder therefore does not
    // involve it.
    LockResult result = TakeLock(options_.folder + L".lock", seconds, run_);
    if (result.outcome != Outcome::kDone) {
      return Report(result.outcome, ErrorDetail(result.error));
    }
    // Moved into the member so that the lock stays held after this operation, until Perform resets
    // it.
    lock_ = std::move(result.lock);
    // Only now: a copy that is still running belongs to a run that held the lock.
    DeleteEarlierMovedImages(options_.folder);
    // Windows will not delete the image of a running program but does let it be moved, so an
    // uninstaller has to leave the folder before the folder can go. A failed move is told to the
    // user and the run goes on, still reporting the lock as taken.
    if (options_.kind == RunKind::kUninstall) {
      DWORD error = ERROR_SUCCESS;
      moved_image_ = MoveOwnImageOutOf(options_.folder, &error);
      if (error != ERROR_SUCCESS) {
        run_.Say(L"The uninstaller could not move itself out of " + options_.folder + L" (" +
                 ErrorText(error) + L").");
      }
    }
    return Report(Outcome::kDone);
  }

  // The steps look once, then wait: an application that was running at the
  // look and is gone by the wait did run and exit.
  OperationReport WaitForTheApp(int seconds) {
    Outcome outcome = WaitForAppExit(options_.folder, seconds, run_);
    if (outcome == Outcome::kStillRunning) {
      // Remembered for a later call: if the first look gives kStillRunning and the next wait gives
      // kNotRunning, the steps are told kExited. Without the flag they would hear kNotRunning, as
      // if the application had never run.
      app_was_running_ = true;
    } else if (outcome == Outcome::kNotRunning && app_was_running_) {
      outcome = Outcome::kExited;
    }
    return Report(outcome);
  }

  // Gathers what is on disk and in the registry for the steps to judge. It always reports kDone,
  // since something absent is a finding and not a failure.
  OperationReport Observe() {
    OperationReport report = Report(Outcome::kDone);
    Observation& seen = report.observation;
    for (Tree tree : {Tree::kInstalled, Tree::kStaging, Tree::kPrevious, Tree::kRemoving}) {
      const std::wstring path = TreePath(tree);
      TreeFacts& facts = seen.of(tree);
      facts.exists = IsFolder(path);
      // For a tree that does not exist, the remaining facts keep their default values.
      if (!facts.exists) continue;
      facts.empty = IsEmptyFolder(path);
      // Either program marks the tree as holding the application, so a tree that has lost one of
      // the two is still recognised.
      facts.has_app = Exists(path + L"\\" + kApplicationFile) || Exists(path + L"\\uninstall.exe");
      facts.version = VersionIn(path);
    }
    // A value that is absent and one that is empty both come out as "", so the steps cannot tell
    // them apart.
    auto value = [](RecordValue which) {
      std::optional<std::wstring> text = ReadRecordValue(RecordValueName(which));
      return text ? Utf8(*text) : std::string();
    };
    seen.seen_starting = value(RecordValue::kSeenStarting);
    seen.failed_version = value(RecordValue::kFailedVersion);
    seen.silent_install = value(RecordValue::kSilentInstall);
    // The entry and the shortcut are the user's only ones: they count as
    // this folder's only while they name it, so that a run for another
    // folder never takes them for leftovers of its own.
    std::optional<std::wstring> entry_version = UninstallEntryVersion();
    // The version is tested first because EntryIsOurs also answers true when no location can be
    // read, which would make a missing entry look like ours.
    seen.entry = entry_version.has_value() && EntryIsOurs();
    seen.entry_version = seen.entry ? Utf8(*entry_version) : std::string();
    std::optional<std::wstring> shortcut = StartMenuShortcutPath();
    // Exists is needed for the same reason: ShortcutIsOurs answers true when no target can be
    // read.
    seen.shortcut = shortcut && Exists(*shortcut) && ShortcutIsOurs(*shortcut);
    return report;
  }

  // An entry naming no folder (written by hand, or cut short) counts as
  // ours: it can only be this application's.
  bool EntryIsOurs() const {
    std::optional<std::wstring> location = UninstallEntryLocation();
    return !location || location->empty() || SameFolder(*location, options_.folder);
  }

  // The target is a program's path, so its parent folder is what gets compared. A shortcut whose
  // target is unreadable or empty counts as ours.
  bool ShortcutIsOurs(const std::wstring& shortcut) const {
    std::optional<std::wstring> target = ShortcutTarget(shortcut);
    return !target || target->empty() || SameFolder(ParentFolder(*target), options_.folder);
  }

  // Two paths are the same folder when each is the same as or inside the other. D:\A\B is inside
  // D:\A but not the reverse, so that pair gives false.
  static bool SameFolder(const std::wstring& a, const std::wstring& b) {
    return IsSameOrInside(a, b) && IsSameOrInside(b, a);
  }

  // Sets just the path and the detail. The done flag and the error code stay at StagingResult's
  // defaults, which StagingReport then reads.
  StagingResult NoManifest() const {
    StagingResult result;
    result.failed_path = options_.payload + L"\\" + kManifestName;
    result.detail = L"not read";
    return result;
  }

  // A full disk gets its own outcome, so the steps can tell it from other staging failures. The
  // detail has the form "path: reason".
  OperationReport StagingReport(const StagingResult& result) const {
    if (result.done) return Report(Outcome::kDone);
    return Report(IsDiskFull(result.error) ? Outcome::kNoSpace : Outcome::kFailed,
                  Utf8(result.failed_path + L": " + result.detail));
  }

  OperationReport CheckSpace() {
    const std::wstring parent = ParentFolder(options_.folder);
    const uint64_t bytes = manifest_ ? manifest_->total_bytes : 0;
    // The division rounds down, and the 8 MB added covers the lost fraction and leaves some
    // margin. A payload of 100,000,000 bytes gives 95 + 8 = 103 MB.
    const uint64_t needed_mb = bytes / (1024 * 1024) + 8;
    // The free space is asked of this folder, so it is made first. The result is ignored because
    // Stage makes the same path again and reports a failure there.
    MakeFolderPath(parent);
    std::optional<uint64_t> free = FreeBytes(parent);
    if (!free) {
      return Report(Outcome::kDone);  // the system cannot say: staging will tell
    }
    // Also rounded down, so 103.9 MB free counts as 103, which just meets a need of 103.
    const uint64_t free_mb = *free / (1024 * 1024);
    if (free_mb < needed_mb) {
      return Report(Outcome::kNoSpace, std::to_string(needed_mb) + " MB needed, " +
                                           std::to_string(free_mb) + " MB free");
    }
    return Report(Outcome::kDone);
  }

  // Makes the staging folder and copies the payload into it in two parts, the application first. A
  // failure in the first part ends the operation before the second begins.
  OperationReport Stage() {
    if (!manifest_) return StagingReport(NoManifest());
    const std::wstring staging = TreePath(Tree::kStaging);
    if (DWORD error = MakeFolderPath(ParentFolder(staging)); error != ERROR_SUCCESS) {
      return Report(
          IsDiskFull(error) ? Outcome::kNoSpace : Outcome::kFailed,
          Utf8(ParentFolder(staging) + L": could not be made (" + ErrorText(error) + L")"));
    }
    // CreateDirectoryW makes a single level, hence the parent path above, and it fails if the
    // folder already exists. An earlier staging tree must therefore be deleted before this
    // operation runs.
    if (!CreateDirectoryW(staging.c_str(), nullptr)) {
      // Read at once, since later calls may overwrite the thread's last error.
      const DWORD error = GetLastError();
      return Report(IsDiskFull(error) ? Outcome::kNoSpace : Outcome::kFailed,
                    Utf8(staging + L": could not be made (" + ErrorText(error) + L")"));
    }
    StagingResult staged =
        StageFiles(*manifest_, options_.payload, staging, StagingPart::kApplication);
    if (!staged.done) return StagingReport(staged);
    run_.PausePoint("staging");
    return StagingReport(StageFiles(*manifest_, options_.payload, staging, StagingPart::kTheRest));
  }

  OperationReport WaitForTheHolders(const Operation& operation) {
    std::vector<std::wstring> trees;
    for (Tree tree : operation.trees) trees.push_back(TreePath(tree));
    std::wstring holder;
    // An empty result means that nothing holds the trees. Otherwise it is the busy path with its
    // error, and holder names who is using it.
    std::optional<BusyItem> busy = WaitForHolders(trees, operation.seconds, run_, &holder);
    if (!busy) return Report(Outcome::kDone);
    return Report(Outcome::kHeld, Utf8(busy->path + L" is in use by " + holder + L" (" +
                                       ErrorText(busy->error) + L")"));
  }

  // The detail's meaning depends on the outcome: an exit code, the number of seconds allowed for a
  // window, or an error text.
  OperationReport Watch(const Operation& operation) {
    Health health =
        StartAndWatch(options_.folder, operation.seconds, operation.watch_seconds, run_);
    switch (health.outcome) {
      case Outcome::kEndedBeforeWindow:
      case Outcome::kFailedAfterWindow:
        // Shown as a signed number, so exit code 0xC0000005 becomes "-1073741819".
        return Report(health.outcome, std::to_string(static_cast<LONG>(health.exit_code)));
      case Outcome::kNoWindow:
        return Report(health.outcome, std::to_string(operation.seconds));
      case Outcome::kFailed:
        return Report(health.outcome, ErrorDetail(health.error));
      default:
        return Report(health.outcome);
    }
  }

  const EngineOptions& options_;
  RunContext run_;
  std::string version_;
  // Empty for an uninstall, which has no payload to check or copy.
  std::optional<Manifest> manifest_;
  UniqueFileHandle lock_;
  MovedImage moved_image_;
  // Set by WaitForTheApp and not cleared again during the run.
  bool app_was_running_ = false;
};

// A run that cannot begin (its payload unreadable): said and shown; nothing
// is written, not even the record, before the steps have checked the account
// and taken the lock.
int EndBeforeSteps(const EngineOptions& options, int exit_code, const std::wstring& reason) {
  // No Run exists at this point, so the message needs a context of its own.
  RunContext run(options.kind, options.silent);
  run.Say(reason);
  run.Show(reason, Buttons::kOk);
  return exit_code;
}

}  // namespace

int RunInstaller(const EngineOptions& given) {
  // Copied because an uninstall replaces the folder. The copy lives until this function returns,
  // which covers the Run that refers to it.
  EngineOptions options = given;
  // Handled before the payload is looked at, because an uninstall reads neither a payload version
  // nor a manifest.
  if (options.kind == RunKind::kUninstall) {
    // The folder an uninstaller removes is always the one holding it.
    options.folder = ParentFolder(OwnImagePath());
    std::optional<ProductVersion> own = OwnProductVersion();
    Run run(options, own ? ProductVersionText(*own) : std::string("0.0.0.0"), std::nullopt);
    return run.Perform();
  }
  std::optional<ProductVersion> version =
      ProductVersionOfFile(options.payload + L"\\" + kApplicationFile);
  const std::string version_text = version ? ProductVersionText(*version) : std::string();
  std::wstring error;
  std::optional<Manifest> manifest = ReadManifest(options.payload, &error);
  if (!version || !manifest) {
    // If both are unreadable, this text replaces the manifest's error, so the user is told about
    // the application file.
    if (!version) {
      error = options.payload + L"\\" + kApplicationFile + L" has no readable version";
    }
    return EndBeforeSteps(
        options, static_cast<int>(ExitCode::kIncomplete),
        L"This installer's files are damaged (" + error + L"); nothing was changed.");
  }
  Run run(options, version_text, std::move(manifest));
  return run.Perform();
}

}  // namespace quorva
