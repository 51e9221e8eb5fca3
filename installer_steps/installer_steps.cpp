#include "installer_steps/installer_steps.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace quorva {

const wchar_t* TreeSuffix(Tree tree) {
  switch (tree) {
    case Tree::kInstalled:
      return L"";
    case Tree::kStaging:
      return L".staging";
    case Tree::kPrevious:
      return L".previous";
    case Tree::kRemoving:
      return L".removing";
  }
  return L"";
}

const wchar_t* RecordValueName(RecordValue value) {
  switch (value) {
    case RecordValue::kSeenStarting:
      return L"SeenStarting";
    case RecordValue::kFailedVersion:
      return L"FailedVersion";
    case RecordValue::kSilentInstall:
      return L"SilentInstall";
  }
  return L"";
}

namespace {

constexpr uint32_t Bit(Outcome outcome) { return uint32_t{1} << static_cast<int>(outcome); }

// The outcomes |kind| may report, as bits.
uint32_t PossibleBits(Operation::Kind kind) {
  using Kind = Operation::Kind;
  switch (kind) {
    case Kind::kCheckAccount:
      return Bit(Outcome::kDone) | Bit(Outcome::kOtherAccount);
    case Kind::kTakeLock:
      return Bit(Outcome::kDone) | Bit(Outcome::kBusy) | Bit(Outcome::kFailed);
    case Kind::kWaitForAppExit:
      return Bit(Outcome::kNotRunning) | Bit(Outcome::kExited) | Bit(Outcome::kStillRunning);
    case Kind::kObserve:
      return Bit(Outcome::kDone);
    case Kind::kCheckSpace:
      return Bit(Outcome::kDone) | Bit(Outcome::kNoSpace);
    case Kind::kStage:
      return Bit(Outcome::kDone) | Bit(Outcome::kNoSpace) | Bit(Outcome::kFailed);
    case Kind::kWaitForHolders:
      return Bit(Outcome::kDone) | Bit(Outcome::kHeld);
    case Kind::kStartAndWatch:
      return Bit(Outcome::kHealthy) | Bit(Outcome::kEndedBeforeWindow) | Bit(Outcome::kNoWindow) |
             Bit(Outcome::kFailedAfterWindow) | Bit(Outcome::kFailed);
    case Kind::kShowMessage:
      return Bit(Outcome::kOk) | Bit(Outcome::kRetry) | Bit(Outcome::kCancel);
    case Kind::kEnd:
      return 0;
    default:
      return Bit(Outcome::kDone) | Bit(Outcome::kFailed);
  }
}

}  // namespace

std::vector<Outcome> PossibleOutcomes(Operation::Kind kind) {
  std::vector<Outcome> possible;
  const uint32_t bits = PossibleBits(kind);
  for (int outcome = 0; outcome <= static_cast<int>(Outcome::kCancel); ++outcome) {
    if (bits & Bit(static_cast<Outcome>(outcome))) {
      possible.push_back(static_cast<Outcome>(outcome));
    }
  }
  return possible;
}

namespace {

using Kind = Operation::Kind;

constexpr char kApp[] = "Quorva AI";
// A recovery that needs more rounds than this is not converging: the
// observations contradict what was done.
constexpr int kRecoveryRounds = 32;

// An outcome as the steps read it: one the operation cannot have is a
// failure, and a message is answered with one of its own buttons.
Outcome Sanitized(const Operation& op, Outcome outcome) {
  if (op.kind == Kind::kShowMessage) {
    switch (op.buttons) {
      case Buttons::kOk:
        return Outcome::kOk;
      case Buttons::kRetry:
        return Outcome::kRetry;
      case Buttons::kRetryCancel:
        return outcome == Outcome::kRetry ? Outcome::kRetry : Outcome::kCancel;
    }
  }
  if (op.kind == Kind::kObserve) {
    return Outcome::kDone;
  }
  return (PossibleBits(op.kind) & Bit(outcome)) != 0 ? outcome : Outcome::kFailed;
}

Operation Op(Kind kind) {
  Operation op;
  op.kind = kind;
  return op;
}

Operation TreeOp(Kind kind, Tree tree) {
  Operation op = Op(kind);
  op.tree = tree;
  return op;
}

Operation WaitOp(Kind kind, int seconds) {
  Operation op = Op(kind);
  op.seconds = seconds;
  return op;
}

Operation RenameOp(Tree from, Tree to) {
  Operation op = TreeOp(Kind::kRename, from);
  op.to = to;
  return op;
}

Operation HoldersOp(std::vector<Tree> trees, int seconds) {
  Operation op = WaitOp(Kind::kWaitForHolders, seconds);
  op.trees = std::move(trees);
  return op;
}

Operation RecordOp(Kind kind, RecordValue value, std::string text = {}) {
  Operation op = Op(kind);
  op.value = value;
  op.text = std::move(text);
  return op;
}

Operation MessageOp(Buttons buttons, std::string text) {
  Operation op = Op(Kind::kShowMessage);
  op.buttons = buttons;
  op.text = std::move(text);
  return op;
}

Operation CodeOp(Kind kind, ExitCode code, std::string text = {}) {
  Operation op = Op(kind);
  op.exit_code = static_cast<int>(code);
  op.text = std::move(text);
  return op;
}

std::string Narrow(const wchar_t* ascii) {
  std::string narrow;
  for (; *ascii != L'\0'; ++ascii) {
    narrow.push_back(static_cast<char>(*ascii));
  }
  return narrow;
}

}  // namespace

// Replays the reports of the operations performed so far and asks for the
// first operation that has none. A plan step gets each report through Ask
// and stops (returns false) at the first one it does not have, or once it
// has asked for the end: the steps below read straight down, and every
// "return false" unwinds to Replay.
class InstallerSteps::Script {
 public:
  Script(const RunRequest& request, const std::vector<OperationReport>& reports)
      : request_(request), reports_(reports) {
    // Should a path of the steps ever stop without asking for anything, the
    // run ends as aborted, never as a success.
    next_.exit_code = static_cast<int>(ExitCode::kAborted);
  }

  const Operation& next() const { return next_; }
  bool recovered() const { return recovered_; }
  std::vector<std::string>& said() { return said_; }

  // The whole run.
  void Run() {
    if (!CheckAccount() || !TakeLock() || !WaitForAppExit() || !Recover()) {
      return;
    }
    recovered_ = true;
    if (request_.kind == RunKind::kInstall) {
      Install();
    } else {
      Uninstall();
    }
  }

 private:
  // ---- Asking for operations.

  // The report of |op| when it was performed; otherwise |op| becomes the
  // next operation and the answer is none. A pause point asked for earlier
  // goes with |op|.
  const OperationReport* Take(Operation& op) {
    if (!pause_.empty()) {
      op.pause_point = std::move(pause_);
      pause_.clear();
    }
    if (asked_ < reports_.size()) {
      return &reports_[asked_++];
    }
    next_ = std::move(op);
    return nullptr;
  }

  // Asks for |op|: false while it has not been performed, else its report
  // in |*report|.
  bool Ask(Operation op, OperationReport* report) {
    const OperationReport* taken = Take(op);
    if (taken == nullptr) {
      return false;
    }
    *report = *taken;
    report->outcome = Sanitized(op, taken->outcome);
    return true;
  }

  // Asks for |op|; its outcome in |*outcome|, its detail in |*detail|.
  bool Ask(Operation op, Outcome* outcome, std::string* detail = nullptr) {
    const OperationReport* taken = Take(op);
    if (taken == nullptr) {
      return false;
    }
    *outcome = Sanitized(op, taken->outcome);
    if (detail != nullptr) {
      *detail = taken->detail;
    }
    return true;
  }

  // The test builds' pause before the next operation asked for.
  void PauseNext(const char* point) { pause_ = point; }

  void Say(std::string line) { said_.push_back(std::move(line)); }

  bool silent() const { return request_.silent; }
  const std::string& version() const { return request_.version; }

  std::string Name(Tree tree) const { return request_.folder + Narrow(TreeSuffix(tree)); }

  // The folder the install folder lies in (for the free space).
  std::string Parent() const {
    const std::string& folder = request_.folder;
    const size_t slash = folder.find_last_of("\\/");
    return slash == std::string::npos ? folder : folder.substr(0, slash);
  }

  // ---- Ending.

  // Records the result (unless |record| is false) and ends: always false.
  bool Finish(ExitCode code, const std::string& reason, bool record = true) {
    Say(reason);
    Outcome outcome;
    if (record && !Ask(CodeOp(Kind::kRecordResult, code, reason), &outcome)) {
      return false;
    }
    OperationReport ignored;
    Ask(CodeOp(Kind::kEnd, code), &ignored);
    return false;
  }

  // A run that gives up: |reason| shown to a person in a normal run, which
  // then starts again the application it waited to exit.
  bool GiveUp(ExitCode code, const std::string& reason, bool record = true, bool show = true) {
    Outcome outcome;
    if (!silent()) {
      if (show && !Ask(MessageOp(Buttons::kOk, reason), &outcome)) {
        return false;
      }
      if (closed_app_ && !Ask(Op(Kind::kStartApp), &outcome)) {
        return false;
      }
    }
    return Finish(code, reason, record);
  }

  // ---- Waits that a person may retry.

  // Waits for |op| (the Windows side waits |seconds| and says that it
  // waits) until it reports something other than |busy|. A normal run asks
  // to retry with |question| after every full wait; |*gave_up| is set when
  // a silent run or a person gives up. The last outcome and detail are in
  // |*outcome| and |*detail|.
  bool WaitRetrying(Operation op, int seconds, Outcome busy, const std::string& question,
                    Outcome* outcome, std::string* detail, bool* gave_up) {
    *gave_up = false;
    op.seconds = seconds;
    for (;;) {
      if (!Ask(op, outcome, detail)) {
        return false;
      }
      if (*outcome != busy) {
        return true;
      }
      if (silent()) {
        *gave_up = true;
        return true;
      }
      Outcome answer;
      if (!Ask(MessageOp(Buttons::kRetryCancel, question), &answer)) {
        return false;
      }
      if (answer != Outcome::kRetry) {
        *gave_up = true;
        return true;
      }
    }
  }

  // ---- The steps every run takes first.

  bool CheckAccount() {
    Outcome outcome;
    std::string detail;
    if (!Ask(Op(Kind::kCheckAccount), &outcome, &detail)) {
      return false;
    }
    if (outcome == Outcome::kOtherAccount) {
      // Nothing of the other account's is touched, its record neither.
      return GiveUp(ExitCode::kOtherAccount,
                    std::string("This ") +
                        (request_.kind == RunKind::kInstall ? "installer" : "uninstaller") + " " +
                        (detail.empty() ? "runs under another account" : detail) + ": " + kApp +
                        " is installed for the person logged on to Windows. Run it as that "
                        "person, without other credentials. Nothing was changed.",
                    false);
    }
    return true;
  }

  bool TakeLock() {
    Outcome outcome;
    std::string detail;
    bool gave_up;
    if (!WaitRetrying(WaitOp(Kind::kTakeLock, 0), request_.waits.lock_seconds, Outcome::kBusy,
                      "Another installer or uninstaller of " + std::string(kApp) +
                          " is running. Let it finish, then choose Retry.",
                      &outcome, &detail, &gave_up)) {
      return false;
    }
    if (gave_up) {
      return GiveUp(ExitCode::kOtherInstaller, "Another installer or uninstaller of " +
                                                   std::string(kApp) +
                                                   " is still running; nothing was changed.");
    }
    if (outcome == Outcome::kFailed) {
      return GiveUp(ExitCode::kLockFailed, "The lock " + request_.folder +
                                               ".lock could not be opened (" + detail +
                                               "). Nothing was changed.");
    }
    return true;
  }

  bool WaitForAppExit() {
    Outcome outcome;
    std::string detail;
    bool gave_up;
    if (!WaitRetrying(WaitOp(Kind::kWaitForAppExit, 0), request_.waits.app_exit_seconds,
                      Outcome::kStillRunning,
                      std::string(kApp) + " is still running. Close it, then choose Retry.",
                      &outcome, &detail, &gave_up)) {
      return false;
    }
    if (gave_up) {
      return GiveUp(ExitCode::kAppDidNotExit,
                    std::string(kApp) + " is still running; nothing was changed.");
    }
    closed_app_ = outcome == Outcome::kExited;
    return true;
  }

  // ---- Renames.

  // Renames |from| to |to| once nothing in |trees| is in use: each round
  // waits for the holders as long as the first rename of a swap does, then
  // renames. A round fails when something still holds a tree after the
  // wait, or when the rename fails (the first such failure is retried at
  // once: what opened a file just after the wait is waited for next).
  // Forward renames can be given up (a person's Cancel, or a silent run):
  // |*renamed| false and |*why| says what held it. Undo renames must
  // finish: a normal run asks only to try again, a silent one keeps trying
  // for its rounds before it gives up.
  bool Rename(Tree from, Tree to, std::vector<Tree> trees, bool undo, bool* renamed,
              std::string* why) {
    *renamed = false;
    int rounds = 0;
    int rename_failures = 0;
    for (;;) {
      Outcome outcome;
      std::string detail;
      if (!Ask(HoldersOp(trees, request_.waits.holder_seconds), &outcome, &detail)) {
        return false;
      }
      if (outcome == Outcome::kDone) {
        if (!Ask(RenameOp(from, to), &outcome, &detail)) {
          return false;
        }
        if (outcome == Outcome::kDone) {
          *renamed = true;
          return true;
        }
        detail = Name(from) + " could not be renamed to " + Name(to) + " (" + detail + ")";
        if (++rename_failures == 1) {
          Say(detail + "; trying again.");
          continue;
        }
      }
      *why = detail;
      Say(detail + ".");
      Outcome answer;
      if (!undo) {
        if (silent()) {
          return true;
        }
        if (!Ask(MessageOp(Buttons::kRetryCancel, detail + ".\n\nClose it, then choose Retry."),
                 &answer)) {
          return false;
        }
        if (answer != Outcome::kRetry) {
          return true;
        }
      } else if (silent()) {
        if (++rounds >= request_.waits.undo_rounds_silent) {
          return true;
        }
      } else if (!Ask(MessageOp(Buttons::kRetry, detail + ".\n\n" + kApp +
                                                     " has to be put back in place first. Close "
                                                     "it, then choose OK to try again."),
                      &answer)) {
        return false;
      }
      rename_failures = 0;
    }
  }

  // ---- Recovery: what a run cut short left, put right from what is seen.

  bool Observe(Observation* seen) {
    OperationReport report;
    if (!Ask(Op(Kind::kObserve), &report)) {
      return false;
    }
    *seen = std::move(report.observation);
    return true;
  }

  // Deletes a leftover tree of an earlier run. One that stays in use after
  // the wait for its holders ends the run unless a person retries; nothing
  // of the installed version changed.
  bool DeleteLeftover(Tree tree) {
    Say("Deleting a leftover of an earlier run: " + Name(tree) + ".");
    for (bool waited = false;; waited = true) {
      Outcome outcome;
      std::string detail;
      if (!Ask(TreeOp(Kind::kDeleteTree, tree), &outcome, &detail)) {
        return false;
      }
      if (outcome == Outcome::kDone) {
        return true;
      }
      const std::string why =
          "The leftover " + Name(tree) + " of an earlier run could not be deleted: " + detail;
      Say(why + ".");
      if (waited) {
        Outcome answer = Outcome::kCancel;
        if (!silent() &&
            !Ask(MessageOp(Buttons::kRetryCancel, why + ".\n\nClose what uses it, then choose "
                                                        "Retry."),
                 &answer)) {
          return false;
        }
        if (answer != Outcome::kRetry) {
          return GiveUp(ExitCode::kInUse, why + ". The installed version is unchanged.", true,
                        false);
        }
      }
      if (!Ask(HoldersOp({tree}, request_.waits.holder_seconds), &outcome)) {
        return false;
      }
    }
  }

  // Puts |kPrevious| back in place of the install folder, which is gone
  // (moved to |kRemoving|, or never there again after a cut-short swap).
  bool PutPreviousBack(bool* put_back) {
    std::string why;
    if (!Rename(Tree::kPrevious, Tree::kInstalled, {Tree::kPrevious}, true, put_back, &why)) {
      return false;
    }
    if (!*put_back) {
      return Finish(ExitCode::kNotStarted, "The previous version of " + std::string(kApp) +
                                               " could not be put back: " + why + ". It is in " +
                                               Name(Tree::kPrevious) +
                                               ", which the next run of an installer puts back.");
    }
    return true;
  }

  // Observes and puts right one thing at a time until nothing is left to
  // put right; |seen_| then holds the last observation. The install folder
  // is checked to be ours before anything beside it is touched.
  bool Recover() {
    for (int round = 0;; ++round) {
      if (!Observe(&seen_)) {
        return false;
      }
      if (round == kRecoveryRounds) {
        return Finish(ExitCode::kNotStarted, "What an earlier run left could not be put right.");
      }
      const TreeFacts& installed = seen_.of(Tree::kInstalled);
      const TreeFacts& previous = seen_.of(Tree::kPrevious);
      if (installed.exists && !installed.empty && !installed.has_app) {
        return GiveUp(ExitCode::kNotOurs, request_.folder + " is not empty and holds no " + kApp +
                                              ": choose another folder.");
      }
      if (previous.exists && !previous.empty && !previous.has_app) {
        return GiveUp(ExitCode::kNotOurs, Name(Tree::kPrevious) + " is not empty and holds no " +
                                              kApp + ": move it out of the way.");
      }
      bool done = false;
      if (!MatchEntryAndShortcut(&done)) {
        return false;
      }
      if (done) {
        continue;
      }
      Outcome outcome;
      std::string detail;
      if (installed.exists && installed.empty) {
        // An empty folder is taken over: out of the way of the renames.
        if (!Ask(TreeOp(Kind::kDeleteTree, Tree::kInstalled), &outcome, &detail)) {
          return false;
        }
        if (outcome != Outcome::kDone) {
          return GiveUp(ExitCode::kInUse, "The empty folder " + request_.folder +
                                              " could not be replaced: " + detail +
                                              ". Nothing was changed.");
        }
      } else if (seen_.of(Tree::kRemoving).exists) {
        if (!DeleteLeftover(Tree::kRemoving)) {
          return false;
        }
      } else if (previous.exists && previous.empty) {
        if (!DeleteLeftover(Tree::kPrevious)) {
          return false;
        }
      } else if (previous.exists && !installed.exists) {
        Say("The last update was cut short during its swap: putting back the version before it.");
        if (!PutPreviousBack(&done)) {
          return false;
        }
      } else if (previous.exists) {
        if (!installed.version.empty() && (installed.version == seen_.seen_starting ||
                                           installed.version == seen_.silent_install)) {
          Say("The last update was seen starting: removing the version before it.");
          std::string why;
          if (!Rename(Tree::kPrevious, Tree::kRemoving, {Tree::kPrevious}, false, &done, &why)) {
            return false;
          }
          if (!done) {
            return GiveUp(ExitCode::kInUse, "The version before " + std::string(kApp) + " " +
                                                installed.version + " could not be removed: " +
                                                why + ". The installed version is unchanged.");
          }
        } else {
          Say("The last update was not seen starting: putting back the version before it.");
          std::string why;
          if (!Rename(Tree::kInstalled, Tree::kRemoving, {Tree::kInstalled, Tree::kPrevious}, false,
                      &done, &why)) {
            return false;
          }
          if (!done) {
            return GiveUp(ExitCode::kInUse, "Could not put back the version before " +
                                                std::string(kApp) + " " + installed.version + ": " +
                                                why + ". Nothing was changed.");
          }
          PauseNext("restore");
          if (!PutPreviousBack(&done)) {
            return false;
          }
        }
      } else if (seen_.of(Tree::kStaging).exists) {
        if (!DeleteLeftover(Tree::kStaging)) {
          return false;
        }
      } else {
        return true;  // nothing left to put right
      }
    }
  }

  // The uninstall entry and the shortcut name what is in the install
  // folder. Asks for one write or delete (|*asked|) while they do not; one
  // that failed is said and not asked again. While a previous version is
  // about to be put back they are left as they are.
  bool MatchEntryAndShortcut(bool* asked) {
    *asked = false;
    const TreeFacts& installed = seen_.of(Tree::kInstalled);
    const TreeFacts& previous = seen_.of(Tree::kPrevious);
    Operation op;
    bool* failed = nullptr;
    if (installed.has_app && !seen_.entry && !shortcut_tried_ &&
        request_.kind == RunKind::kInstall) {
      // A first install cut short after its swap: its shortcut too.
      op = Op(Kind::kWriteShortcut);
      shortcut_tried_ = true;
    } else if (installed.has_app && (!seen_.entry || seen_.entry_version != installed.version) &&
               !entry_failed_) {
      op = Op(Kind::kWriteEntry);
      failed = &entry_failed_;
    } else if (installed.has_app || (previous.exists && previous.has_app)) {
      return true;
    } else if (seen_.entry && !entry_failed_) {
      op = Op(Kind::kDeleteEntry);
      failed = &entry_failed_;
    } else if (seen_.shortcut && !shortcut_failed_) {
      op = Op(Kind::kDeleteShortcut);
      failed = &shortcut_failed_;
    } else {
      return true;
    }
    *asked = true;
    Outcome outcome;
    std::string detail;
    if (!Ask(op, &outcome, &detail)) {
      return false;
    }
    if (outcome != Outcome::kDone) {
      Say("The uninstall entry or the shortcut could not be updated: " + detail + ".");
      if (failed != nullptr) {
        *failed = true;
      }
    }
    return true;
  }

  // ---- Install.

  bool Install() {
    const TreeFacts& installed = seen_.of(Tree::kInstalled);
    const bool had_version = installed.exists;
    // A first install and a repair make the shortcut; an update leaves it
    // as the person left it.
    const bool make_shortcut = !had_version || installed.version == version();
    const std::string previous_version = installed.version;
    const std::string app = std::string(kApp) + " " + version();
    const std::string unchanged =
        had_version ? " The installed version is unchanged." : " Nothing was installed.";

    Outcome outcome;
    std::string detail;
    if (!Ask(Op(Kind::kCheckSpace), &outcome, &detail)) {
      return false;
    }
    if (outcome != Outcome::kDone) {
      // |detail|: how much is needed and free.
      return GiveUp(ExitCode::kIncomplete, "There is not enough free space for " + app + " in " +
                                               Parent() + ": " + detail + "." + unchanged);
    }
    Say("Writing " + app + " to " + Name(Tree::kStaging));
    if (!Ask(Op(Kind::kStage), &outcome, &detail)) {
      return false;
    }
    if (outcome == Outcome::kDone) {
      if (!Ask(Op(Kind::kVerifyStaged), &outcome, &detail)) {
        return false;
      }
      if (outcome == Outcome::kDone && !Ask(Op(Kind::kFlushStaged), &outcome, &detail)) {
        return false;
      }
    }
    if (outcome == Outcome::kDone) {
      // Until the new version is seen starting (or recorded as a silent
      // install), a run cut short is undone by the next one.
      if (!Ask(RecordOp(Kind::kDeleteRecordValue, RecordValue::kSeenStarting), &outcome, &detail)) {
        return false;
      }
      if (outcome == Outcome::kDone &&
          !Ask(RecordOp(Kind::kDeleteRecordValue, RecordValue::kSilentInstall), &outcome,
               &detail)) {
        return false;
      }
      if (outcome != Outcome::kDone) {
        detail = "the installer's record could not be written (" + detail + ")";
      }
    }
    if (outcome != Outcome::kDone) {
      const Outcome failed = outcome;
      Say("Not written completely: " + detail + ".");
      if (!Ask(TreeOp(Kind::kDeleteTree, Tree::kStaging), &outcome)) {
        return false;
      }
      if (failed == Outcome::kNoSpace) {
        return GiveUp(ExitCode::kIncomplete, "There is not enough free space for " + app + " in " +
                                                 Parent() + "." + unchanged);
      }
      return GiveUp(ExitCode::kIncomplete, app + " could not be written completely;" +
                                               (had_version ? " the installed version is "
                                                              "unchanged."
                                                            : " nothing was installed."));
    }

    // The swap.
    bool renamed = false;
    std::string why;
    if (had_version) {
      if (!Rename(Tree::kInstalled, Tree::kPrevious, {Tree::kInstalled, Tree::kStaging}, false,
                  &renamed, &why)) {
        return false;
      }
      if (!renamed) {
        return GiveUpStaged(ExitCode::kInUse, "Could not replace " + std::string(kApp) + ": " +
                                                  why + "." + unchanged);
      }
      PauseNext("swap");
    }
    if (!Rename(Tree::kStaging, Tree::kInstalled, {Tree::kStaging}, false, &renamed, &why)) {
      return false;
    }
    if (!renamed) {
      if (had_version) {
        if (!Rename(Tree::kPrevious, Tree::kInstalled, {Tree::kPrevious}, true, &renamed,
                    &detail)) {
          return false;
        }
        if (!renamed) {
          return Finish(ExitCode::kNotStarted, "Could not move " + app + " into place: " + why +
                                                   ", and the previous version could not be put "
                                                   "back: " +
                                                   detail + ". It is in " + Name(Tree::kPrevious) +
                                                   ", which the next run of an installer puts "
                                                   "back.");
        }
      }
      return GiveUpStaged(ExitCode::kInUse,
                          "Could not move " + app + " into place: " + why + "." + unchanged);
    }
    if (!Ask(Op(Kind::kWriteEntry), &outcome, &detail)) {
      return false;
    }
    if (outcome != Outcome::kDone) {
      Say("The uninstall entry could not be written: " + detail + ".");
    }
    if (make_shortcut) {
      if (!Ask(Op(Kind::kWriteShortcut), &outcome, &detail)) {
        return false;
      }
      if (outcome != Outcome::kDone) {
        Say("The Start-menu shortcut could not be written: " + detail + ".");
      }
    }
    Say(app + " is in place.");
    PauseNext("swapped");

    if (silent()) {
      // Kept from now on: never rolled back by a later run.
      if (!Ask(RecordOp(Kind::kSetRecordValue, RecordValue::kSilentInstall, version()), &outcome,
               &detail)) {
        return false;
      }
      if (outcome != Outcome::kDone) {
        Say("The installer's record could not be written: " + detail + ".");
      }
      return Succeed(had_version);
    }

    Operation start = WaitOp(Kind::kStartAndWatch, request_.waits.window_seconds);
    start.watch_seconds = request_.waits.watch_seconds;
    if (!Ask(start, &outcome, &detail)) {
      return false;
    }
    if (outcome == Outcome::kHealthy) {
      if (!Ask(RecordOp(Kind::kSetRecordValue, RecordValue::kSeenStarting, version()), &outcome,
               &detail)) {
        return false;
      }
      if (outcome != Outcome::kDone) {
        Say("The installer's record could not be written: " + detail + ".");
      }
      PauseNext("started");
      return Succeed(had_version);
    }
    Say(HealthLine(outcome, detail));
    return RollBack(had_version, previous_version);
  }

  // |detail|: the exit code, or the seconds the window had.
  std::string HealthLine(Outcome outcome, const std::string& detail) const {
    const std::string app = std::string(kApp) + " " + version();
    switch (outcome) {
      case Outcome::kEndedBeforeWindow:
        return app + " ended (exit code " + detail + ") before showing its window.";
      case Outcome::kNoWindow:
        return app + " showed no window within " +
               (detail.empty() ? std::to_string(request_.waits.window_seconds) : detail) + " s.";
      case Outcome::kFailedAfterWindow:
        return app + " ended (exit code " + detail + ") within " +
               std::to_string(request_.waits.watch_seconds) + " s of showing its window.";
      default:
        return app + " could not be started (" + detail + ").";
    }
  }

  // Nothing was changed but the staged copy, which goes.
  bool GiveUpStaged(ExitCode code, const std::string& reason) {
    Outcome outcome;
    if (!Ask(TreeOp(Kind::kDeleteTree, Tree::kStaging), &outcome)) {
      return false;
    }
    return GiveUp(code, reason);
  }

  // The new version stays: the previous one goes, first out of the way by
  // one rename, so that a removal cut short leaves nothing that could be
  // taken for a previous version.
  bool Succeed(bool had_previous) {
    Outcome outcome;
    std::string detail;
    if (had_previous) {
      bool renamed;
      std::string why;
      if (!Rename(Tree::kPrevious, Tree::kRemoving, {Tree::kPrevious}, false, &renamed, &why)) {
        return false;
      }
      if (renamed) {
        if (!Ask(TreeOp(Kind::kDeleteTree, Tree::kRemoving), &outcome, &detail)) {
          return false;
        }
        if (outcome != Outcome::kDone) {
          Say("A leftover stays: " + Name(Tree::kRemoving) + " (" + detail +
              "); the next run of an installer deletes it.");
        }
      } else {
        Say("A leftover stays: " + Name(Tree::kPrevious) + " (" + why +
            "); the next run of an installer deletes it.");
      }
    }
    if (!Ask(RecordOp(Kind::kDeleteRecordValue, RecordValue::kFailedVersion), &outcome)) {
      return false;
    }
    return Finish(ExitCode::kInstalled, std::string(kApp) + " " + version() + " is installed.");
  }

  // The new version did not start: recorded as failed, the previous version
  // put back, the person told, and only then the previous version started.
  bool RollBack(bool had_previous, const std::string& previous_version) {
    const std::string app = std::string(kApp) + " " + version();
    Outcome outcome;
    std::string detail;
    if (!Ask(RecordOp(Kind::kSetRecordValue, RecordValue::kFailedVersion, version()), &outcome,
             &detail)) {
      return false;
    }
    if (outcome != Outcome::kDone) {
      Say("The installer's record could not be written: " + detail + ".");
    }
    if (!had_previous) {
      const std::string reason =
          app + " did not start, and there is no earlier version to go back to.";
      if (!Ask(MessageOp(Buttons::kOk, reason), &outcome)) {
        return false;
      }
      return Finish(ExitCode::kNotStarted, reason);
    }
    bool renamed;
    std::string why;
    if (!Rename(Tree::kInstalled, Tree::kRemoving, {Tree::kInstalled, Tree::kPrevious}, true,
                &renamed, &why)) {
      return false;
    }
    if (!renamed) {
      return Finish(ExitCode::kNotStarted, app +
                                               " did not start, and the previous version could "
                                               "not be put back: " +
                                               why +
                                               ". The next run of an installer puts it "
                                               "back.");
    }
    PauseNext("restore");
    if (!Rename(Tree::kPrevious, Tree::kInstalled, {Tree::kPrevious}, true, &renamed, &why)) {
      return false;
    }
    if (!renamed) {
      return Finish(ExitCode::kNotStarted, app +
                                               " did not start, and the previous version could "
                                               "not be put back: " +
                                               why + ". It is in " + Name(Tree::kPrevious) +
                                               ", which the next run of an installer puts "
                                               "back.");
    }
    if (!Ask(Op(Kind::kWriteEntry), &outcome, &detail)) {
      return false;
    }
    const std::string reason = app + " did not start. The previous version (" + previous_version +
                               ") is back in place and was started.";
    if (!Ask(MessageOp(Buttons::kOk, reason), &outcome) || !Ask(Op(Kind::kStartApp), &outcome) ||
        !Ask(TreeOp(Kind::kDeleteTree, Tree::kRemoving), &outcome, &detail)) {
      return false;
    }
    if (outcome != Outcome::kDone) {
      Say("A leftover stays: " + Name(Tree::kRemoving) + " (" + detail +
          "); the next run of an installer deletes it.");
    }
    return Finish(ExitCode::kRolledBack, reason);
  }

  // ---- Uninstall.

  bool Uninstall() {
    Outcome outcome;
    std::string detail;
    if (seen_.of(Tree::kInstalled).exists) {
      // Out of the way first, whole: while anything in it is in use,
      // nothing is removed.
      bool renamed;
      std::string why;
      if (!Rename(Tree::kInstalled, Tree::kRemoving, {Tree::kInstalled}, false, &renamed, &why)) {
        return false;
      }
      if (!renamed) {
        return GiveUp(ExitCode::kInUse, std::string(kApp) + " could not be removed: " + why +
                                            ". Nothing was removed.");
      }
    }
    if (!Ask(Op(Kind::kDeleteEntry), &outcome) || !Ask(Op(Kind::kDeleteShortcut), &outcome) ||
        !Ask(TreeOp(Kind::kDeleteTree, Tree::kRemoving), &outcome, &detail)) {
      return false;
    }
    if (outcome != Outcome::kDone) {
      Say("A leftover stays: " + Name(Tree::kRemoving) + " (" + detail +
          "); the next run of an installer deletes it.");
    }
    if (!Ask(Op(Kind::kDeleteRecord), &outcome)) {
      return false;
    }
    return Finish(ExitCode::kInstalled, std::string(kApp) + " was removed.", false);
  }

  const RunRequest& request_;
  const std::vector<OperationReport>& reports_;
  size_t asked_ = 0;
  Operation next_;
  std::string pause_;
  std::vector<std::string> said_;

  bool recovered_ = false;
  bool closed_app_ = false;  // the application ran and exited while this run waited
  Observation seen_;         // the last observation
  bool shortcut_tried_ = false;
  bool entry_failed_ = false;
  bool shortcut_failed_ = false;
};

InstallerSteps::InstallerSteps(RunRequest request) : request_(std::move(request)) { Replay(); }

void InstallerSteps::Done(const OperationReport& report) {
  if (next_.kind == Operation::Kind::kEnd) {
    return;
  }
  reports_.push_back(report);
  Replay();
}

std::vector<std::string> InstallerSteps::TakeLines() {
  std::vector<std::string> lines;
  lines.swap(lines_);
  return lines;
}

void InstallerSteps::Replay() {
  Script script(request_, reports_);
  script.Run();
  next_ = script.next();
  recovered_ = script.recovered();
  std::vector<std::string>& said = script.said();
  for (size_t i = lines_said_; i < said.size(); ++i) {
    lines_.push_back(std::move(said[i]));
  }
  lines_said_ = std::max(lines_said_, said.size());
}

}  // namespace quorva
