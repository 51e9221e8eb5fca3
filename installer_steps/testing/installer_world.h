// An in-memory machine for the installer's steps: the trees beside the
// install folder (each absent, or a version, whole or partial), the record,
// the uninstall entry and the shortcut, and what a person saw and started.
// It performs the operations InstallerSteps asks for as the Windows side
// does (a rename fails onto an existing tree, a delete or a staging copy
// may stop half way), can be told to fail any of them, and can stop a run
// dead after any single operation or inside one.

#ifndef INSTALLER_STEPS_TESTING_INSTALLER_WORLD_H_
#define INSTALLER_STEPS_TESTING_INSTALLER_WORLD_H_

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "installer_steps/installer_steps.h"

namespace quorva_testing {

using quorva::ExitCode;
using quorva::Operation;
using quorva::OperationReport;
using quorva::Outcome;
using quorva::RecordValue;
using quorva::RunRequest;
using quorva::Tree;

// What a tree holds.
struct Content {
  std::string version;   // "" for no version of ours (empty, or someone else's files)
  bool whole = true;     // false: a copy or a delete stopped half way
  bool foreign = false;  // someone else's files

  bool operator==(const Content& other) const {
    return version == other.version && whole == other.whole && foreign == other.foreign;
  }
};

// How each version behaves when started and watched.
enum class Health { kHealthy, kCrashBeforeWindow, kNoWindow, kCrashAfterWindow };

struct World {
  std::array<std::optional<Content>, quorva::kTreeCount> trees;
  std::map<RecordValue, std::string> record;
  bool record_result = false;        // a run's result is recorded
  std::optional<std::string> entry;  // the uninstall entry's version
  bool shortcut = false;
  std::map<std::string, Health> health;  // by version; healthy when not named

  std::optional<Content>& tree(Tree which) { return trees[static_cast<int>(which)]; }
  const std::optional<Content>& tree(Tree which) const { return trees[static_cast<int>(which)]; }
  // The version whole in the install folder, "" when there is none.
  std::string InstalledVersion() const;
  bool operator==(const World& other) const;
};

// Things that get in the way, as plain counts.
struct Obstacles {
  // Each wait for holders that covers this tree (while it exists) reports it
  // held, this many times; each rename from it then fails this many times.
  std::array<int, quorva::kTreeCount> holders{};
  std::array<int, quorva::kTreeCount> rename_failures{};
  bool app_running = false;  // the application runs when the run starts, and exits
  bool no_space = false;
  int cancel_after_retries =
      -1;  // a person answers Retry this often, then Cancel (-1: always Retry)
};

// What the person and the machine saw, in order.
struct Event {
  enum class Kind { kMessage, kStarted };
  Kind kind;
  std::string text;  // the message, or the version started
};

// Performs operations on a World.
class WorldMachine {
 public:
  WorldMachine(World* world, Obstacles* obstacles) : world_(world), obstacles_(obstacles) {}

  // Performs |op|. |forced|: an outcome the caller wants instead (a failure
  // leaves what that failure leaves; ignored where the operation cannot have
  // it). |stop_inside|: the run is killed inside |op| (a copy or delete
  // stops half way; anything else is not done).
  OperationReport Perform(const Operation& op, std::optional<Outcome> forced = std::nullopt,
                          bool stop_inside = false);

  const std::vector<Event>& events() const { return events_; }
  // The version a staging copy writes.
  void set_stage_version(std::string version) { stage_version_ = std::move(version); }

 private:
  bool Held(const std::vector<Tree>& trees);
  quorva::Observation Observe() const;

  World* world_;
  Obstacles* obstacles_;
  std::vector<Event> events_;
  std::string stage_version_;
  int retries_ = 0;
};

// Whether |op| can be stopped inside (a kill leaves it half done).
bool CanStopInside(const Operation& op, const World& world);

// One run of the steps on a world, stopped dead at |kill| (operation index,
// counted from 0) when given: after it, or inside it. Calls |at_recovered|
// with the world once the run's recovery is over (when it gets that far:
// the first operation an install run asks after it, or an uninstall's
// first step of its own).
struct Kill {
  int index = -1;
  bool inside = false;
};
// More operations than any run takes, unless it loops (a person who
// retries for ever aside).
inline constexpr int kMostOperations = 5000;
struct RunOutcome {
  bool killed = false;
  bool runaway = false;  // stopped after kMostOperations
  int exit_code = -1;
  int operations = 0;              // operations performed
  int recovery_operations = -1;    // operations before the recovery was over; -1: never over
  std::optional<World> recovered;  // the world when the recovery was over
  bool ever_installed = false;     // a whole version stood in the install folder after an operation
  bool removed = false;            // an uninstall moved the install folder out of the way
  std::vector<std::string> lines;
  std::vector<Operation> asked;
  std::vector<bool> stoppable_inside;  // by operation: a kill there could leave it half done
  std::vector<Event> events;
};
RunOutcome RunSteps(World* world, Obstacles* obstacles, const RunRequest& request,
                    std::optional<Kill> kill = std::nullopt,
                    const std::function<std::optional<Outcome>(const Operation&)>& choose = {});

}  // namespace quorva_testing

#endif  // INSTALLER_STEPS_TESTING_INSTALLER_WORLD_H_
