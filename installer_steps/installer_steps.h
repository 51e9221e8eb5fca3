// The steps of one installer or uninstaller run as plain data: which
// operation comes next, and what the machine makes of the report of the one
// before. The Windows side (the installer engine) performs each operation on
// the install folder "<folder>" and the trees beside it ("<folder>.staging",
// "<folder>.previous", "<folder>.removing"), the installer's record, the
// uninstall entry and the Start-menu shortcut, and reports what happened; it
// decides nothing itself.
//
//   InstallerSteps steps(request);
//   while (steps.next().kind != Operation::Kind::kEnd) {
//     OperationReport report = Perform(steps.next());  // the Windows side
//     steps.Done(report);
//     for (const std::string& line : steps.TakeLines()) AddToDetails(line);
//   }
//   return steps.next().exit_code;
//
// Every operation is small enough that a run killed between two of them
// leaves a state the next run can read back (kObserve) and put right:
// recovery is the same machine deciding from what it observes. A run killed
// inside an operation leaves at most that operation half done (a partly
// copied or partly deleted tree, a record value not written).

#ifndef INSTALLER_STEPS_INSTALLER_STEPS_H_
#define INSTALLER_STEPS_INSTALLER_STEPS_H_

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace quorva {

// The trees a run works on, all in the same parent folder.
enum class Tree {
  kInstalled,  // <folder>: the installed version
  kStaging,    // <folder>.staging: the new version while it is written
  kPrevious,   // <folder>.previous: the version before, kept until the new one is kept
  kRemoving,   // <folder>.removing: a tree on its way out, deleted next
};
inline constexpr int kTreeCount = 4;
// "", ".staging", ".previous", ".removing": appended to the install folder.
const wchar_t* TreeSuffix(Tree tree);

// How a run ends (the process's exit code). Meanings never change; new codes
// are only ever added.
enum class ExitCode : int {
  kInstalled = 0,        // done (an install, or an uninstall)
  kCancelled = 1,        // cancelled by the user on a page of the installer
  kAborted = 2,          // aborted (kept for its meaning; not used by the steps)
  kAppDidNotExit = 10,   // the running application did not exit; nothing changed
  kInUse = 11,           // a file or folder stayed in use; nothing changed
  kIncomplete = 12,      // not enough space, or the new version not written whole; nothing changed
  kRolledBack = 13,      // the new version did not start; the previous one is back and started
  kNotStarted = 14,      // the new version did not start or could not be moved into place,
                         // and no earlier version could be put back (the next run does)
  kNotOurs = 15,         // the target folder holds something other than Quorva AI
  kOtherInstaller = 16,  // another installer or uninstaller kept running; nothing changed
  kOtherAccount = 17,    // run under another account than the session's, or as SYSTEM
  kLockFailed = 18,      // the lock could not be opened for another reason than "in use"
};

// The values of the installer's record (HKCU\Software\Quorva AI\Installer)
// that steer later runs. Each holds a product version "a.b.c.d" (REG_SZ).
enum class RecordValue {
  kSeenStarting,   // "SeenStarting": the version in <folder> passed its health check
  kFailedVersion,  // "FailedVersion": a version that failed its health check; the host
                   // starts no installer of it; deleted when a run ends with 0
  kSilentInstall,  // "SilentInstall": the version in <folder> was installed by a silent run
};
const wchar_t* RecordValueName(RecordValue value);
inline constexpr wchar_t kRecordKey[] = L"Software\\Quorva AI\\Installer";

// What the Windows side saw of one tree.
struct TreeFacts {
  bool exists = false;
  bool empty = false;    // exists and holds nothing at all
  bool has_app = false;  // holds quorva_ai.exe or uninstall.exe at its top
  // The product version of its quorva_ai.exe ("a.b.c.d"); "" when there is
  // none or it has no readable version block.
  std::string version;
};

// Everything recovery decides from (kObserve).
struct Observation {
  std::array<TreeFacts, kTreeCount> trees;  // indexed by Tree
  // The record's values; "" when absent.
  std::string seen_starting;
  std::string failed_version;
  std::string silent_install;
  // The uninstall entry: whether there is one, and its DisplayVersion.
  bool entry = false;
  std::string entry_version;
  bool shortcut = false;  // the Start-menu shortcut exists

  const TreeFacts& of(Tree tree) const { return trees[static_cast<int>(tree)]; }
  TreeFacts& of(Tree tree) { return trees[static_cast<int>(tree)]; }
};

enum class Buttons {
  kOk,           // information: the answer is kOk
  kRetryCancel,  // a forward step that can be given up: kRetry or kCancel
  kRetry,        // a step that must finish (an undo): the answer is kRetry
};

// One operation the machine asks for.
struct Operation {
  enum class Kind {
    kCheckAccount,       // is this run's account the one logged on to the session (and not
                         // SYSTEM)? kDone, or kOtherAccount (detail: which account)
    kTakeLock,           // open "<folder>.lock" (no sharing, deleted on close) and hold it to the
                         // end, waiting |seconds| while another run holds it: kDone, kBusy
                         // (still held), kFailed (another error; detail names it)
    kWaitForAppExit,     // wait |seconds| for a running <folder>\quorva_ai.exe to exit:
                         // kNotRunning, kExited (one ran and exited), kStillRunning
    kObserve,            // read the trees, the record, the entry and the shortcut: kDone with
                         // OperationReport::observation filled
    kCheckSpace,         // room for the new version beside <folder>: kDone, kNoSpace
    kStage,              // copy the payload (its manifest's files and the manifest) into
                         // <folder>.staging, created new: kDone, kNoSpace, kFailed (write error);
                         // killed or failed, it leaves a partial tree
    kVerifyStaged,       // every staged file against the manifest (size, digest): kDone, kFailed
    kFlushStaged,        // write every staged file through to the disk: kDone, kFailed
    kWaitForHolders,     // wait |seconds| until every file and folder of |trees| opens for DELETE
                         // without sharing and none is a working folder: kDone, kHeld (detail:
                         // the holder, named where the system can say)
    kRename,             // rename |tree| to |to| (one move of the folder): kDone, kFailed
    kDeleteTree,         // delete |tree| (absent is done); may stop half way: kDone, kFailed
    kSetRecordValue,     // record |value| = |text|: kDone, kFailed
    kDeleteRecordValue,  // delete |value| from the record (absent is done): kDone, kFailed
    kDeleteRecord,       // delete the whole record key (an uninstall): kDone, kFailed
    kWriteEntry,         // the uninstall entry, from the version in <folder> (InstallDate kept
                         // when there is one, else today): kDone, kFailed
    kDeleteEntry,        // kDone, kFailed
    kWriteShortcut,      // the Start-menu shortcut to <folder>\quorva_ai.exe: kDone, kFailed
    kDeleteShortcut,     // kDone, kFailed
    kStartAndWatch,      // start <folder>\quorva_ai.exe (working folder <folder>, this run's
                         // environment) and watch it: kHealthy, kEndedBeforeWindow,
                         // kNoWindow (ended by the engine), kFailedAfterWindow, kFailed (could
                         // not be started); detail: the exit code or error
    kStartApp,           // start <folder>\quorva_ai.exe and leave it: kDone, kFailed
    kShowMessage,        // |text| with |buttons| (caption: "Quorva AI Setup" or "Quorva AI
                         // Uninstall"): kOk, kRetry, kCancel. Never asked of a silent run.
    kRecordResult,       // the run's result in the record: Version (the request's), Run,
                         // ExitCode = |exit_code|, Time (UTC), Reason = |text|: kDone, kFailed
    kEnd,                // release the lock and end with |exit_code|; nothing follows
  };

  Kind kind = Kind::kEnd;
  Tree tree = Tree::kInstalled;  // kRename (from), kDeleteTree
  Tree to = Tree::kInstalled;    // kRename
  std::vector<Tree> trees;       // kWaitForHolders
  // kTakeLock, kWaitForAppExit, kWaitForHolders: how long to wait (0: look
  // once; the machine asks that first, says it is waiting, then waits);
  // kStartAndWatch: how long the window may take to show.
  int seconds = 0;
  int watch_seconds = 0;  // kStartAndWatch: how long it is watched after its window showed
  RecordValue value = RecordValue::kSeenStarting;  // kSetRecordValue, kDeleteRecordValue
  // kSetRecordValue: the value; kShowMessage: the message; kRecordResult:
  // the reason (UTF-8).
  std::string text;
  Buttons buttons = Buttons::kOk;  // kShowMessage
  int exit_code = 0;               // kRecordResult, kEnd
  // Test builds pause here, before performing the operation ("swap",
  // "swapped", "started", "restore"); "" for none. The pause points
  // "staging" and "health" lie inside kStage and kStartAndWatch.
  std::string pause_point;
};

enum class Outcome {
  kDone,
  kFailed,  // detail says why (the error named)
  kOtherAccount,
  kBusy,
  kNotRunning,
  kExited,
  kStillRunning,
  kNoSpace,
  kHeld,
  kHealthy,            // window shown and no crash or failure exit for the watch after it
                       // (a clean exit in that time is a person closing it)
  kEndedBeforeWindow,  // ended (however) before its window showed
  kNoWindow,           // no window within the time it has; the engine ended it
  kFailedAfterWindow,  // crashed or ended with a failure code within the watch
  kOk,
  kRetry,
  kCancel,
};

// What the Windows side reports of the operation it was asked for.
struct OperationReport {
  Outcome outcome = Outcome::kDone;
  std::string detail;       // UTF-8: the error, the holder, the exit code
  Observation observation;  // kObserve only
};

// The outcomes an operation may report, for the Windows side's checks and
// for the tests.
std::vector<Outcome> PossibleOutcomes(Operation::Kind kind);

enum class RunKind { kInstall, kUninstall };

// How long the waits last. The defaults are a release's; test builds may
// shorten them.
struct Waits {
  int app_exit_seconds = 30;
  int lock_seconds = 300;
  int holder_seconds = 60;     // every rename
  int undo_rounds_silent = 5;  // a silent run's undo renames: rounds of holder_seconds
  int window_seconds = 120;    // the started version has this long to show its window
  int watch_seconds = 10;      // and is watched this long after it showed
};

struct RunRequest {
  RunKind kind = RunKind::kInstall;
  bool silent = false;
  // The product version of this installer ("a.b.c.d"), of the payload's
  // quorva_ai.exe; for an uninstall, the engine's own.
  std::string version;
  // The install folder as the lines and messages name it (UTF-8).
  std::string folder;
  Waits waits;
};

class InstallerSteps {
 public:
  explicit InstallerSteps(RunRequest request);

  // The operation to perform next; kEnd once the run is over.
  const Operation& next() const { return next_; }

  // Whether what earlier runs left has been put right: next() is a step of
  // this run's own (or its end).
  bool recovered() const { return recovered_; }

  // The report of next(). Reports after kEnd are ignored.
  void Done(const OperationReport& report);

  // The lines for the run's details since the last call, in order.
  std::vector<std::string> TakeLines();

 private:
  class Script;
  void Replay();

  RunRequest request_;
  std::vector<OperationReport> reports_;  // of every operation performed so far, in order
  Operation next_;
  std::vector<std::string> lines_;  // not taken yet
  size_t lines_said_ = 0;           // every line said so far, taken or not
  bool recovered_ = false;
};

}  // namespace quorva

#endif  // INSTALLER_STEPS_INSTALLER_STEPS_H_
