/*
 * Runs the installer's steps against an in-memory machine and gathers what came of it. RunSteps
 * takes the next operation from the steps, has WorldMachine carry it out on the World, and hands
 * the report back through Done, until the steps ask to end, the kill point is reached or the
 * operation limit is hit. The World and the Obstacles belong to the caller and are changed in
 * place, so a second run can start from what the first one left, with the counts already used up
 * still gone.
 */
#include "installer_steps/testing/installer_world.h"

#include <utility>

namespace quorva_testing {

using Kind = quorva::Operation::Kind;

// A partial tree counts as no version. An empty or foreign folder is whole but carries an empty
// version, so it gives "" as well.
std::string World::InstalledVersion() const {
  const std::optional<Content>& installed = tree(Tree::kInstalled);
  return installed && installed->whole ? installed->version : std::string();
}

// The recorded result and the health table are left out, so a run that only recorded its result
// still equals the world before it.
bool World::operator==(const World& other) const {
  return trees == other.trees && record == other.record && entry == other.entry &&
         shortcut == other.shortcut;
}

// Deleting an absent tree has no half-done state, so the answer depends on the world before |op|
// is performed.
bool CanStopInside(const Operation& op, const World& world) {
  return op.kind == Kind::kStage ||
         (op.kind == Kind::kDeleteTree && world.tree(op.tree).has_value());
}

// Goes through the whole list without stopping at the first held tree, so one wait uses up a count
// on each of them: counts of 2 and 1 report held twice, then free. A count on an absent tree is
// kept until the tree exists.
bool WorldMachine::Held(const std::vector<Tree>& trees) {
  bool held = false;
  for (Tree tree : trees) {
    int& holders = obstacles_->holders[static_cast<int>(tree)];
    if (world_->tree(tree) && holders > 0) {
      --holders;
      held = true;
    }
  }
  return held;
}

quorva::Observation WorldMachine::Observe() const {
  quorva::Observation seen;
  for (int i = 0; i < quorva::kTreeCount; ++i) {
    const std::optional<Content>& content = world_->trees[i];
    quorva::TreeFacts& facts = seen.trees[i];
    facts.exists = content.has_value();
    if (content) {
      // A partial tree still reports its application and version; |whole| is not passed on, so the
      // steps cannot tell from this observation that a copy or delete was cut short.
      facts.has_app = !content->version.empty();
      facts.version = content->version;
      facts.empty = !facts.has_app && !content->foreign;
    }
  }
  // A value that was never set and one set to "" both read as "".
  auto value = [this](RecordValue which) {
    auto found = world_->record.find(which);
    return found == world_->record.end() ? std::string() : found->second;
  };
  seen.seen_starting = value(RecordValue::kSeenStarting);
  seen.failed_version = value(RecordValue::kFailedVersion);
  seen.silent_install = value(RecordValue::kSilentInstall);
  seen.entry = world_->entry.has_value();
  seen.entry_version = world_->entry.value_or("");
  seen.shortcut = world_->shortcut;
  return seen;
}

OperationReport WorldMachine::Perform(const Operation& op, std::optional<Outcome> forced,
                                      bool stop_inside) {
  OperationReport report;
  // An outcome the operation cannot have is not forced.
  bool allowed = false;
  const Outcome wanted = forced.value_or(Outcome::kDone);
  if (forced.has_value()) {
    for (Outcome outcome : quorva::PossibleOutcomes(op.kind)) {
      allowed = allowed || outcome == wanted;
    }
  }
  auto fail = [&report](Outcome outcome, std::string detail) {
    report.outcome = outcome;
    report.detail = std::move(detail);
    // Some operations below test |allowed| instead, because their normal outcomes are not kDone
    // and a forced one has to be passed on as it is.
    return report;
  };
  // A failure the caller asked for, for the operations whose failure
  // changes nothing (the others handle it below).
  const bool forced_failure = allowed && wanted != Outcome::kDone;
  std::optional<Content>& tree = world_->tree(op.tree);
  switch (op.kind) {
    case Kind::kCheckAccount:
    case Kind::kTakeLock:
    case Kind::kCheckSpace:
    case Kind::kVerifyStaged:
    case Kind::kFlushStaged:
    case Kind::kRecordResult:
    case Kind::kStartApp:
      if (forced_failure) {
        return fail(wanted, op.kind == Kind::kCheckAccount ? "runs as SYSTEM" : "error 5");
      }
      if (op.kind == Kind::kCheckSpace && obstacles_->no_space) {
        return fail(Outcome::kNoSpace, "98 MB needed, 1 MB free");
      }
      if (op.kind == Kind::kVerifyStaged) {
        const std::optional<Content>& staged = world_->tree(Tree::kStaging);
        if (!staged || !staged->whole) {
          return fail(Outcome::kFailed, "a file is missing");
        }
      }
      if (op.kind == Kind::kRecordResult) {
        world_->record_result = true;
      }
      if (op.kind == Kind::kStartApp) {
        events_.push_back({Event::Kind::kStarted, world_->InstalledVersion()});
      }
      return report;
    case Kind::kWaitForAppExit:
      if (allowed) {
        report.outcome = wanted;
      } else {
        report.outcome = obstacles_->app_running ? Outcome::kExited : Outcome::kNotRunning;
        // The wait itself ends the application, so a later wait finds it not running. A forced
        // outcome leaves the flag alone.
        obstacles_->app_running = false;
      }
      return report;
    case Kind::kObserve:
      report.observation = Observe();
      return report;
    case Kind::kStage: {
      std::optional<Content>& staged = world_->tree(Tree::kStaging);
      if (staged) {
        return fail(Outcome::kFailed, "it exists");  // staged into a fresh folder only
      }
      // A kill inside leaves a partial copy without reporting a failure; RunSteps never passes
      // that last report to the steps.
      const bool partial = stop_inside || forced_failure;
      staged = Content{stage_version_, !partial, false};
      if (forced_failure) {
        return fail(wanted, "error 112");
      }
      return report;
    }
    case Kind::kWaitForHolders:
      // A forced failure is tested first, so it does not use up any holder counts.
      if (forced_failure || Held(op.trees)) {
        return fail(Outcome::kHeld, "a file is in use by another program (error 32)");
      }
      return report;
    case Kind::kRename: {
      std::optional<Content>& to = world_->tree(op.to);
      int& failures = obstacles_->rename_failures[static_cast<int>(op.tree)];
      // Needs a source and a free target. With a failure count of 2, two renames fail and the
      // third goes through; a forced failure leaves the count as it was.
      if (!tree || to || forced_failure || failures > 0) {
        if (!forced_failure && failures > 0) {
          --failures;
        }
        return fail(Outcome::kFailed, "error 5");
      }
      to = std::move(tree);
      // Moving from an optional leaves it holding a value, so without the reset the source tree
      // would still seem to exist.
      tree.reset();
      return report;
    }
    case Kind::kDeleteTree:
      if (!tree) {
        return report;
      }
      if (stop_inside || forced_failure) {
        // The tree stays, with its version but no longer whole, so a later delete can finish it.
        tree->whole = false;
        return fail(Outcome::kFailed, "a file is in use (error 32)");
      }
      tree.reset();
      return report;
    case Kind::kSetRecordValue:
    case Kind::kDeleteRecordValue:
    case Kind::kDeleteRecord:
      if (forced_failure) {
        return fail(Outcome::kFailed, "error 5");
      }
      if (op.kind == Kind::kSetRecordValue) {
        world_->record[op.value] = op.text;
      } else if (op.kind == Kind::kDeleteRecordValue) {
        world_->record.erase(op.value);
      } else {
        world_->record.clear();
        world_->record_result = false;
      }
      return report;
    case Kind::kWriteEntry:
    case Kind::kDeleteEntry:
    case Kind::kWriteShortcut:
    case Kind::kDeleteShortcut:
      if (forced_failure) {
        return fail(Outcome::kFailed, "error 5");
      }
      if (op.kind == Kind::kWriteEntry) {
        // The entry takes its version from the install folder at this moment, so it must be
        // written after the rename that puts the new tree there.
        world_->entry = world_->tree(Tree::kInstalled) ? world_->tree(Tree::kInstalled)->version
                                                       : std::string();
      } else if (op.kind == Kind::kDeleteEntry) {
        world_->entry.reset();
      } else {
        world_->shortcut = op.kind == Kind::kWriteShortcut;
      }
      return report;
    case Kind::kStartAndWatch: {
      const std::string version = world_->InstalledVersion();
      if (allowed) {
        report.outcome = wanted;
      } else {
        auto found = world_->health.find(version);
        const Health health = found == world_->health.end() ? Health::kHealthy : found->second;
        switch (health) {
          case Health::kHealthy:
            report.outcome = Outcome::kHealthy;
            break;
          case Health::kCrashBeforeWindow:
            report.outcome = Outcome::kEndedBeforeWindow;
            report.detail = "-1073741515";
            break;
          case Health::kNoWindow:
            report.outcome = Outcome::kNoWindow;
            break;
          case Health::kCrashAfterWindow:
            report.outcome = Outcome::kFailedAfterWindow;
            report.detail = "-1073741819";
            break;
        }
      }
      // kFailed can only come from a forced outcome here and counts as never started; a version
      // that crashes was still started.
      if (report.outcome != Outcome::kFailed) {
        events_.push_back({Event::Kind::kStarted, version});
      }
      return report;
    }
    case Kind::kShowMessage:
      events_.push_back({Event::Kind::kMessage, op.text});
      // With a limit of 0 the first Retry/Cancel question is cancelled; with 2, two retries come
      // first. Retries given to a message without Cancel count towards the limit too.
      if (allowed) {
        report.outcome = wanted;
      } else if (op.buttons == quorva::Buttons::kOk) {
        report.outcome = Outcome::kOk;
      } else if (op.buttons == quorva::Buttons::kRetryCancel &&
                 obstacles_->cancel_after_retries >= 0 &&
                 retries_ >= obstacles_->cancel_after_retries) {
        report.outcome = Outcome::kCancel;
      } else {
        ++retries_;
        report.outcome = Outcome::kRetry;
      }
      return report;
    case Kind::kEnd:
      return report;
  }
  return report;
}

RunOutcome RunSteps(World* world, Obstacles* obstacles, const RunRequest& request,
                    std::optional<Kill> kill,
                    const std::function<std::optional<Outcome>(const Operation&)>& choose) {
  RunOutcome outcome;
  WorldMachine machine(world, obstacles);
  machine.set_stage_version(request.version);
  quorva::InstallerSteps steps(request);
  for (;;) {
    if (outcome.operations == kMostOperations) {
      outcome.runaway = true;
      break;
    }
    // Checked before the next operation is performed, and the negative count lets it happen once.
    // If recovery took 4 operations, the snapshot is the world after index 3.
    if (steps.recovered() && outcome.recovery_operations < 0) {
      outcome.recovery_operations = outcome.operations;
      outcome.recovered = *world;
    }
    // Taken before the check for the end, so the closing lines of a finished run are kept.
    for (std::string& line : steps.TakeLines()) {
      outcome.lines.push_back(std::move(line));
    }
    const Operation& op = steps.next();
    if (op.kind == Kind::kEnd) {
      outcome.exit_code = op.exit_code;
      break;
    }
    outcome.asked.push_back(op);
    outcome.stoppable_inside.push_back(CanStopInside(op, *world));
    const bool last = kill && kill->index == outcome.operations;
    const std::optional<Outcome> forced = choose ? choose(op) : std::nullopt;
    OperationReport report = machine.Perform(op, forced, last && kill->inside);
    ++outcome.operations;
    outcome.ever_installed = outcome.ever_installed || !world->InstalledVersion().empty();
    // Recovery can also rename the install folder away, in a rollback, so only a rename after it
    // counts as the uninstall's own.
    if (request.kind == quorva::RunKind::kUninstall && steps.recovered() &&
        op.kind == Kind::kRename && op.tree == Tree::kInstalled &&
        report.outcome == Outcome::kDone) {
      outcome.removed = true;
    }
    // Leaves without calling Done, as a process that dies would: the steps never learn the
    // outcome, and the exit code stays -1.
    if (last) {
      outcome.killed = true;
      break;
    }
    steps.Done(report);
  }
  outcome.events = machine.events();
  return outcome;
}

}  // namespace quorva_testing
