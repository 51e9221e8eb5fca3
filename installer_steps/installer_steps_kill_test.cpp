// Every run of the installer's steps stopped dead after every single
// operation (and inside every copy and delete), then the next run (the
// installer again, or the uninstaller), itself stopped at every operation
// of its recovery and followed by a run that gets through. After each, what
// a person relies on holds:
//
//   1. Where a version was installed, the install folder holds exactly one
//      whole installed version: never none, never a mix or a partial copy.
//      (Only an uninstall that got past its first rename may leave none.)
//   2. Once a run's recovery is over, nothing is left beside the install
//      folder, and the uninstall entry and the shortcut name what is there:
//      an entry exactly when there is a version, of that version; a
//      shortcut only to a version.
//   3. A version recorded as having passed its health check, or installed
//      by a silent run, is never replaced by an older one.
//   4. A run that gets through ends with the documented exit code, and
//      leaves what that code says.
//
// Each scenario family prints how many kill points and double kills it
// checked.

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "installer_steps/installer_steps.h"
#include "installer_steps/testing/installer_world.h"

namespace quorva_testing {
namespace {

using quorva::RunKind;
using Kind = quorva::Operation::Kind;

constexpr char kCurrent[] = "1.0.0.1";
constexpr char kNext[] = "1.0.0.2";

World Installed(const std::string& version) {
  World world;
  world.tree(Tree::kInstalled) = Content{version};
  world.entry = version;
  world.shortcut = true;
  world.record[RecordValue::kSeenStarting] = version;
  return world;
}

RunRequest Request(RunKind kind, bool silent, const std::string& version = kNext) {
  RunRequest request;
  request.kind = kind;
  request.silent = silent;
  request.version = version;
  request.folder = "C:\\Users\\p\\AppData\\Local\\Programs\\Quorva AI";
  return request;
}

struct Scenario {
  std::string name;
  World world;
  RunRequest run;
  Obstacles obstacles;
};

// What the checks carry from run to run.
struct History {
  bool ever_installed = false;
  bool removed = false;
  std::string kept;  // the newest version recorded as seen starting or installed silently
};

std::string Describe(const World& world) {
  std::string text;
  const char* names[] = {"folder", "staging", "previous", "removing"};
  for (int i = 0; i < quorva::kTreeCount; ++i) {
    if (world.trees[i]) {
      text += std::string(names[i]) + "=" + world.trees[i]->version +
              (world.trees[i]->whole ? "" : "(partial)") + " ";
    }
  }
  text += "entry=" + world.entry.value_or("none") + (world.shortcut ? " shortcut" : "");
  for (const auto& [value, version] : world.record) {
    text += " record" + std::to_string(static_cast<int>(value)) + "=" + version;
  }
  return text;
}

class KillChecker {
 public:
  explicit KillChecker(const Scenario& scenario) : scenario_(scenario) {}

  // Runs |request| on |world|, stopped at |kill|; checks what holds once
  // its recovery is over and, when it gets through, at its end.
  RunOutcome Run(World* world, const RunRequest& request, std::optional<Kill> kill,
                 History* history, const std::string& where) {
    Obstacles obstacles = scenario_.obstacles;
    const World before = *world;
    RunOutcome run = RunSteps(world, &obstacles, request, kill);
    EXPECT_FALSE(run.runaway) << where << ": the run does not end";
    if (request.silent) {
      for (const Event& event : run.events) {
        EXPECT_NE(event.kind, Event::Kind::kMessage) << where << ": a silent run showed a message";
      }
    }
    if (run.recovered) {
      CheckRecovered(*run.recovered, *history, where + ", once recovered");
    }
    history->ever_installed = history->ever_installed || run.ever_installed;
    history->removed = history->removed || run.removed;
    if (!run.killed) {
      CheckEnd(before, run, request, *world, where);
      if (request.kind == RunKind::kUninstall && run.exit_code == 0) {
        *history = History{};
      }
    }
    UpdateKept(*world, history);
    return run;
  }

  // A version stays kept once the record says it passed (or came silently)
  // while it was installed.
  static void UpdateKept(const World& world, History* history) {
    const std::string installed = world.InstalledVersion();
    for (RecordValue value : {RecordValue::kSeenStarting, RecordValue::kSilentInstall}) {
      auto found = world.record.find(value);
      if (found != world.record.end() && found->second == installed && installed > history->kept) {
        history->kept = installed;
      }
    }
  }

  void CheckRecovered(const World& world, const History& history, const std::string& where) {
    SCOPED_TRACE(where + ": " + Describe(world));
    const std::optional<Content>& installed = world.tree(Tree::kInstalled);
    // 1. One whole version, or none where none was ever installed.
    if (installed) {
      EXPECT_TRUE(installed->whole && !installed->version.empty())
          << "the install folder holds a partial copy or no version";
    } else {
      EXPECT_TRUE(!history.ever_installed || history.removed)
          << "a version was installed and the install folder is gone";
    }
    // 2. Nothing beside it; entry and shortcut name what is there.
    for (Tree tree : {Tree::kStaging, Tree::kPrevious, Tree::kRemoving}) {
      EXPECT_FALSE(world.tree(tree).has_value())
          << "left beside the folder: tree " << static_cast<int>(tree);
    }
    if (installed) {
      EXPECT_EQ(world.entry, installed->version) << "the entry names another version";
    } else {
      EXPECT_FALSE(world.entry.has_value()) << "an entry for nothing";
      EXPECT_FALSE(world.shortcut) << "a shortcut to nothing";
    }
    // 3. Never older than a version that was kept.
    if (installed && !history.kept.empty()) {
      EXPECT_GE(installed->version, history.kept) << "a kept version was replaced by an older one";
    }
  }

  // 4. The exit code, and what it says, against the world when the run's
  // recovery was over (or, for a run that ended inside it, when it began).
  void CheckEnd(const World& before, const RunOutcome& run, const RunRequest& request,
                const World& world, const std::string& where) {
    SCOPED_TRACE(where + ", at its end (exit " + std::to_string(run.exit_code) +
                 "): " + Describe(world));
    const World& recovered = run.recovered ? *run.recovered : before;
    const std::string had = recovered.InstalledVersion();
    const int expected = ExpectedExit(request, recovered);
    auto value = [&world](RecordValue which) {
      auto found = world.record.find(which);
      return found == world.record.end() ? std::string("none") : found->second;
    };
    // Holders that outlast a silent run's waits may make it give up.
    if (run.exit_code != expected) {
      EXPECT_TRUE(Obstructed() && request.silent && (run.exit_code == 11 || run.exit_code == 14))
          << "ended with " << run.exit_code << ", not " << expected;
    }
    for (Tree tree : {Tree::kStaging, Tree::kRemoving}) {
      EXPECT_FALSE(world.tree(tree).has_value() && run.exit_code != 14 && !Obstructed())
          << "left beside the folder: tree " << static_cast<int>(tree);
    }
    switch (run.exit_code) {
      case 0:
        if (request.kind == RunKind::kUninstall) {
          EXPECT_TRUE(!world.tree(Tree::kInstalled) && !world.tree(Tree::kPrevious) &&
                      !world.entry && !world.shortcut && world.record.empty())
              << "an uninstall left something";
          break;
        }
        EXPECT_EQ(world.InstalledVersion(), request.version);
        EXPECT_EQ(value(request.silent ? RecordValue::kSilentInstall : RecordValue::kSeenStarting),
                  request.version);
        EXPECT_EQ(value(RecordValue::kFailedVersion), "none");
        EXPECT_EQ(world.entry, request.version);
        if (had.empty() || had == request.version) {
          EXPECT_TRUE(world.shortcut) << "a first install or a repair made no shortcut";
        }
        // A previous version left behind only beside one that is kept.
        if (world.tree(Tree::kPrevious)) {
          EXPECT_TRUE(Obstructed());
        }
        break;
      case 11:
        // Nothing changed since the recovery: the same version, whole.
        EXPECT_EQ(world.InstalledVersion(), had);
        EXPECT_EQ(world.entry.value_or(""), had);
        break;
      case 13: {
        // Rolled back: the version before is back, recorded as the failed
        // one, and the person was told before it started.
        EXPECT_EQ(world.InstalledVersion(), had);
        EXPECT_EQ(world.entry, had);
        EXPECT_EQ(value(RecordValue::kFailedVersion), request.version);
        EXPECT_FALSE(world.tree(Tree::kPrevious).has_value());
        ASSERT_GE(run.events.size(), 2u);
        const Event& last = run.events.back();
        EXPECT_EQ(last.kind, Event::Kind::kStarted);
        EXPECT_EQ(last.text, had);
        EXPECT_EQ(run.events[run.events.size() - 2].kind, Event::Kind::kMessage)
            << "the previous version started before the message";
        break;
      }
      case 14:
        if (world.tree(Tree::kInstalled)) {
          // A first install that did not start: it stays, with its
          // shortcut, recorded as failed.
          EXPECT_EQ(world.InstalledVersion(), request.version);
          EXPECT_TRUE(world.shortcut);
          EXPECT_EQ(value(RecordValue::kFailedVersion), request.version);
        } else {
          // Left for the next run: the version before, whole.
          ASSERT_TRUE(world.tree(Tree::kPrevious).has_value());
          EXPECT_TRUE(world.tree(Tree::kPrevious)->whole);
        }
        break;
      default:
        ADD_FAILURE() << "no run here should end so";
    }
  }

  bool Obstructed() const {
    const Obstacles& obstacles = scenario_.obstacles;
    for (int i = 0; i < quorva::kTreeCount; ++i) {
      if (obstacles.holders[i] > 0 || obstacles.rename_failures[i] > 0) {
        return true;
      }
    }
    return false;
  }

  // What a run that meets no obstacle ends with.
  int ExpectedExit(const RunRequest& request, const World& recovered) const {
    if (request.kind == RunKind::kUninstall || request.silent) {
      return 0;
    }
    auto found = recovered.health.find(request.version);
    if (found == recovered.health.end() || found->second == Health::kHealthy) {
      return 0;
    }
    return recovered.tree(Tree::kInstalled) ? 13 : 14;
  }

  // Every kill point of the scenario's run, each followed by the next runs.
  void CheckEveryKill() {
    World clean = scenario_.world;
    History history;
    if (clean.tree(Tree::kInstalled)) {
      history.ever_installed = true;
    }
    UpdateKept(clean, &history);
    const RunOutcome whole = Run(&clean, scenario_.run, std::nullopt, &history, "the whole run");

    std::vector<RunRequest> next_runs = {scenario_.run};
    if (scenario_.run.kind == RunKind::kInstall) {
      next_runs.push_back(Request(RunKind::kUninstall, scenario_.run.silent));
    }
    for (int index = 0; index < whole.operations; ++index) {
      for (bool inside : {false, true}) {
        World world = scenario_.world;
        History first = {};
        first.ever_installed = world.tree(Tree::kInstalled).has_value();
        UpdateKept(world, &first);
        const std::string where = "killed " + std::string(inside ? "inside" : "after") +
                                  " operation " + std::to_string(index);
        if (inside && !whole.stoppable_inside[index]) {
          continue;
        }
        Run(&world, scenario_.run, Kill{index, inside}, &first, where);
        ++kill_points_;
        // The runs after it depend only on what it left: a state already
        // checked is not checked again.
        const std::string left = Describe(world) + (first.ever_installed ? " installed" : "") +
                                 (first.removed ? " removed" : "") + " kept=" + first.kept;
        if (!states_.insert(left).second) {
          continue;
        }
        for (const RunRequest& next : next_runs) {
          const std::string then =
              where + ", then " +
              (next.kind == RunKind::kInstall ? "the installer" : "the uninstaller");
          World after = world;
          History second = first;
          RunOutcome recovery = Run(&after, next, std::nullopt, &second, then);
          // The next run stopped again at every operation of its recovery,
          // then a run that gets through.
          for (int again = 0; again < recovery.recovery_operations; ++again) {
            for (bool again_inside : {false, true}) {
              World twice = world;
              History third = first;
              if (again_inside && !recovery.stoppable_inside[again]) {
                continue;
              }
              const std::string twice_where = then + " killed " +
                                              (again_inside ? "inside" : "after") + " operation " +
                                              std::to_string(again);
              Run(&twice, next, Kill{again, again_inside}, &third, twice_where);
              Run(&twice, next, std::nullopt, &third, twice_where + ", then again");
              ++double_kills_;
            }
          }
        }
      }
    }
  }

  int kill_points() const { return kill_points_; }
  int states() const { return static_cast<int>(states_.size()); }
  int double_kills() const { return double_kills_; }

 private:
  const Scenario& scenario_;
  std::set<std::string> states_;
  int kill_points_ = 0;
  int double_kills_ = 0;
};

World WithHealth(World world, const std::string& version, Health health) {
  world.health[version] = health;
  return world;
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> scenarios;
  for (bool silent : {false, true}) {
    const std::string mode = silent ? ", silent" : ", normal";
    auto add = [&](const char* name, World world, RunKind kind, Obstacles obstacles = {}) {
      scenarios.push_back({name + mode, std::move(world), Request(kind, silent), obstacles});
    };
    add("first install", World{}, RunKind::kInstall);
    add("good update", Installed(kCurrent), RunKind::kInstall);
    // A silent run watches nothing: a broken version is kept.
    add("update crashing after its window",
        WithHealth(Installed(kCurrent), kNext, Health::kCrashAfterWindow), RunKind::kInstall);
    if (!silent) {
      add("update crashing before its window",
          WithHealth(Installed(kCurrent), kNext, Health::kCrashBeforeWindow), RunKind::kInstall);
      add("update showing no window", WithHealth(Installed(kCurrent), kNext, Health::kNoWindow),
          RunKind::kInstall);
      add("first install crashing after its window",
          WithHealth(World{}, kNext, Health::kCrashAfterWindow), RunKind::kInstall);
    }
    add("repair", Installed(kNext), RunKind::kInstall);
    add("uninstall", Installed(kNext), RunKind::kUninstall);
  }
  // Holders that appear on a tree at every run, stay for |times| waits (or
  // make its renames fail |times| times), and go: a short scan, and one
  // that outlasts a silent run's rounds.
  for (bool silent : {false, true}) {
    // A normal run's person retries for as long as it takes: twice shows it.
    for (int times : silent ? std::vector<int>{2, 7} : std::vector<int>{2}) {
      for (int tree : {0, 1, 2}) {
        static const char* const kTrees[] = {"the install folder", "staging", "previous"};
        for (bool renames : {false, true}) {
          if (renames && tree == 0) {
            continue;  // the first rename of a swap: like its holders
          }
          Obstacles obstacles;
          (renames ? obstacles.rename_failures : obstacles.holders)[tree] = times;
          const std::string what = std::string(", ") + (silent ? "silent" : "normal") + ", " +
                                   (renames ? "renames failing on " : "holders on ") +
                                   kTrees[tree] + " " + std::to_string(times) + " times";
          scenarios.push_back({"good update" + what, Installed(kCurrent),
                               Request(RunKind::kInstall, silent), obstacles});
          if (!silent) {
            scenarios.push_back({"update crashing after its window" + what,
                                 WithHealth(Installed(kCurrent), kNext, Health::kCrashAfterWindow),
                                 Request(RunKind::kInstall, silent), obstacles});
          }
          if (tree == 0) {
            scenarios.push_back({"uninstall" + what, Installed(kNext),
                                 Request(RunKind::kUninstall, silent), obstacles});
          }
        }
      }
    }
  }
  return scenarios;
}

TEST(InstallerStepsKillTest, EveryKillPointAndEveryDoubleKill) {
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.name);
    KillChecker checker(scenario);
    checker.CheckEveryKill();
    std::printf("[kill points] %s: %d checked (%d different states left), %d double kills\n",
                scenario.name.c_str(), checker.kill_points(), checker.states(),
                checker.double_kills());
    if (HasFailure()) {
      return;
    }
  }
}

}  // namespace
}  // namespace quorva_testing
