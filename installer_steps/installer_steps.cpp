#include "installer_steps/installer_steps.h"

#include <algorithm>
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

std::vector<Outcome> PossibleOutcomes(Operation::Kind kind) {
  using Kind = Operation::Kind;
  switch (kind) {
    case Kind::kCheckAccount:
      return {Outcome::kDone, Outcome::kOtherAccount};
    case Kind::kTakeLock:
      return {Outcome::kDone, Outcome::kBusy, Outcome::kFailed};
    case Kind::kWaitForAppExit:
      return {Outcome::kNotRunning, Outcome::kExited, Outcome::kStillRunning};
    case Kind::kObserve:
      return {Outcome::kDone};
    case Kind::kCheckSpace:
      return {Outcome::kDone, Outcome::kNoSpace};
    case Kind::kStage:
      return {Outcome::kDone, Outcome::kNoSpace, Outcome::kFailed};
    case Kind::kWaitForHolders:
      return {Outcome::kDone, Outcome::kHeld};
    case Kind::kStartAndWatch:
      return {Outcome::kHealthy, Outcome::kEndedBeforeWindow, Outcome::kNoWindow,
              Outcome::kFailedAfterWindow, Outcome::kFailed};
    case Kind::kShowMessage:
      return {Outcome::kOk, Outcome::kRetry, Outcome::kCancel};
    case Kind::kEnd:
      return {};
    default:
      return {Outcome::kDone, Outcome::kFailed};
  }
}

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
  next_ = Operation{};
  next_.exit_code = static_cast<int>(ExitCode::kAborted);
}

}  // namespace quorva
