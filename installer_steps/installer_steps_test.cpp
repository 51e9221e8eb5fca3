// What one run of the installer's steps decides from what it finds, and the
// runs that end early, on the in-memory machine. Every kill point is in
// installer_steps_kill_test.cpp.

#include "installer_steps/installer_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installer_steps/testing/installer_world.h"

namespace quorva_testing {
namespace {

using quorva::Buttons;
using quorva::RunKind;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Kind = quorva::Operation::Kind;

constexpr char kOld[] = "1.0.0.1";
constexpr char kNew[] = "1.0.0.2";
constexpr char kFolder[] = "C:\\Users\\p\\AppData\\Local\\Programs\\Quorva AI";

RunRequest Request(bool silent, RunKind kind = RunKind::kInstall) {
  RunRequest request;
  request.kind = kind;
  request.silent = silent;
  request.version = kNew;
  request.folder = kFolder;
  return request;
}

// A world holding |version| in the install folder, its entry and shortcut.
World Installed(const std::string& version) {
  World world;
  world.tree(Tree::kInstalled) = Content{version};
  world.entry = version;
  world.shortcut = true;
  return world;
}

std::vector<std::string> Messages(const RunOutcome& run) {
  std::vector<std::string> messages;
  for (const Event& event : run.events) {
    if (event.kind == Event::Kind::kMessage) {
      messages.push_back(event.text);
    }
  }
  return messages;
}

std::vector<std::string> Started(const RunOutcome& run) {
  std::vector<std::string> started;
  for (const Event& event : run.events) {
    if (event.kind == Event::Kind::kStarted) {
      started.push_back(event.text);
    }
  }
  return started;
}

// What a run cut short left, and what the next run's recovery makes of it
// before it installs anything of its own.
TEST(InstallerStepsTest, RecoveryDecidesFromWhatItFinds) {
  struct Case {
    const char* name;
    World left;
    const char* says;       // a line of the recovery ("" for none)
    std::string installed;  // the version in the install folder once recovered
  };
  auto with = [](World world, Tree tree, Content content) {
    world.tree(tree) = content;
    return world;
  };
  auto recorded = [](World world, RecordValue value, const std::string& version) {
    world.record[value] = version;
    return world;
  };
  World swapped = with(Installed(kNew), Tree::kPrevious, Content{kOld});
  World cut_in_swap;
  cut_in_swap.tree(Tree::kPrevious) = Content{kOld};
  cut_in_swap.tree(Tree::kStaging) = Content{kNew};
  cut_in_swap.entry = kOld;
  cut_in_swap.shortcut = true;
  const Case cases[] = {
      {"between the swap's renames", cut_in_swap,
       "The last update was cut short during its swap: putting back the version before it.", kOld},
      {"swapped, seen starting", recorded(swapped, RecordValue::kSeenStarting, kNew),
       "The last update was seen starting: removing the version before it.", kNew},
      {"swapped silently", recorded(swapped, RecordValue::kSilentInstall, kNew),
       "The last update was seen starting: removing the version before it.", kNew},
      {"swapped, not seen starting", swapped,
       "The last update was not seen starting: putting back the version before it.", kOld},
      // A value left from the version before does not count for the new one.
      {"swapped, the version before seen starting",
       recorded(swapped, RecordValue::kSeenStarting, kOld),
       "The last update was not seen starting: putting back the version before it.", kOld},
      // Rolling back, cut short between its two renames.
      {"between a rollback's renames",
       with(with(World{}, Tree::kRemoving, Content{kNew}), Tree::kPrevious, Content{kOld}),
       "The last update was cut short during its swap: putting back the version before it.", kOld},
      {"a partial staged copy beside the folder",
       with(Installed(kOld), Tree::kStaging, Content{kNew, false}),
       "Deleting a leftover of an earlier run: C:\\Users\\p\\AppData\\Local\\Programs\\"
       "Quorva AI.staging.",
       kOld},
      {"a removal cut short", with(Installed(kOld), Tree::kRemoving, Content{kOld, false}),
       "Deleting a leftover of an earlier run: C:\\Users\\p\\AppData\\Local\\Programs\\"
       "Quorva AI.removing.",
       kOld},
      // The person made the folder for us.
      {"an empty folder", with(World{}, Tree::kInstalled, Content{}), "", ""},
      // An uninstall cut short after its first rename: finished.
      {"an uninstall cut short",
       [] {
         World world;
         world.tree(Tree::kRemoving) = Content{kOld, false};
         world.entry = kOld;
         world.shortcut = true;
         return world;
       }(),
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World world = c.left;
    Obstacles obstacles;
    const RunOutcome run = RunSteps(&world, &obstacles, Request(true));
    ASSERT_TRUE(run.recovered.has_value());
    const World& recovered = *run.recovered;
    EXPECT_EQ(recovered.InstalledVersion(), c.installed);
    EXPECT_FALSE(recovered.tree(Tree::kStaging) || recovered.tree(Tree::kPrevious) ||
                 recovered.tree(Tree::kRemoving));
    EXPECT_EQ(recovered.entry.has_value(), !c.installed.empty());
    EXPECT_EQ(recovered.entry.value_or(""), c.installed);
    if (c.installed.empty()) {
      EXPECT_FALSE(recovered.shortcut);
    }
    if (*c.says != '\0') {
      EXPECT_THAT(run.lines, Contains(c.says));
    }
    // Nothing is named "in use" that was only left over.
    EXPECT_THAT(run.lines, Not(Contains(HasSubstr("in use"))));
    EXPECT_EQ(run.exit_code, 0);
  }
}

// A folder that is not ours stops the run before anything beside it is
// touched: the leftovers next to it stay as they are.
TEST(InstallerStepsTest, SomeoneElsesFolderStopsTheRunBeforeAnythingIsTouched) {
  for (Tree foreign : {Tree::kInstalled, Tree::kPrevious}) {
    SCOPED_TRACE(static_cast<int>(foreign));
    World world;
    world.tree(foreign) = Content{"", true, true};
    world.tree(Tree::kStaging) = Content{kNew, false};
    world.tree(Tree::kRemoving) = Content{kOld};
    world.entry = kOld;
    const World before = world;
    Obstacles obstacles;
    const RunOutcome run = RunSteps(&world, &obstacles, Request(false));
    EXPECT_EQ(run.exit_code, 15);
    EXPECT_TRUE(world == before);
    ASSERT_EQ(Messages(run).size(), 1u);
    EXPECT_THAT(Messages(run)[0], HasSubstr("is not empty and holds no Quorva AI"));
  }
}

// Runs that end before they change anything, normal and silent: the exit
// code, the one message a normal run shows, whether the result is
// recorded, and the application the run waited for started again.
TEST(InstallerStepsTest, RunsThatChangeNothing) {
  struct Case {
    const char* name;
    std::optional<Outcome> (*fail)(const Operation&);
    Obstacles obstacles;
    int exit_code;
    const char* reason;
    bool recorded;
  };
  Obstacles app_ran;
  app_ran.app_running = true;
  Obstacles no_space = app_ran;
  no_space.no_space = true;
  Obstacles held_and_cancelled = app_ran;
  held_and_cancelled.holders[static_cast<int>(Tree::kInstalled)] = 100;
  held_and_cancelled.cancel_after_retries = 0;
  const Case cases[] = {
      {"another account",
       [](const Operation& op) -> std::optional<Outcome> {
         return op.kind == Kind::kCheckAccount ? std::optional(Outcome::kOtherAccount)
                                               : std::nullopt;
       },
       {},
       17,
       "This installer runs as SYSTEM: Quorva AI is installed for the person logged on",
       false},
      {"the lock cannot be opened",
       [](const Operation& op) -> std::optional<Outcome> {
         return op.kind == Kind::kTakeLock ? std::optional(Outcome::kFailed) : std::nullopt;
       },
       {},
       18,
       ".lock could not be opened (error 5). Nothing was changed.",
       true},
      {"another installer keeps running",
       [](const Operation& op) -> std::optional<Outcome> {
         return op.kind == Kind::kTakeLock ? std::optional(Outcome::kBusy) : std::nullopt;
       },
       {},
       16,
       "Another installer or uninstaller of Quorva AI is still running",
       true},
      {"the application keeps running",
       [](const Operation& op) -> std::optional<Outcome> {
         return op.kind == Kind::kWaitForAppExit ? std::optional(Outcome::kStillRunning)
                                                 : std::nullopt;
       },
       {},
       10,
       "Quorva AI is still running; nothing was changed.",
       true},
      {"no space", nullptr, no_space, 12,
       "There is not enough free space for Quorva AI 1.0.0.2 in "
       "C:\\Users\\p\\AppData\\Local\\Programs: 98 MB needed, 1 MB free. The installed "
       "version is unchanged.",
       true},
      {"the staged copy cannot be written",
       [](const Operation& op) -> std::optional<Outcome> {
         return op.kind == Kind::kStage ? std::optional(Outcome::kFailed) : std::nullopt;
       },
       app_ran, 12,
       "Quorva AI 1.0.0.2 could not be written completely; the installed version is unchanged.",
       true},
      {"held, and the person cancels", nullptr, held_and_cancelled, 11,
       "Could not replace Quorva AI: a file is in use by another program (error 32). The "
       "installed version is unchanged.",
       true},
  };
  for (const Case& c : cases) {
    for (bool silent : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (silent ? ", silent" : ", normal"));
      World world = Installed(kOld);
      const World before = world;
      Obstacles obstacles = c.obstacles;
      obstacles.cancel_after_retries = 0;  // a person asked to retry cancels
      std::function<std::optional<Outcome>(const Operation&)> choose;
      if (c.fail != nullptr) {
        choose = c.fail;
      }
      const RunOutcome run = RunSteps(&world, &obstacles, Request(silent), std::nullopt, choose);
      EXPECT_EQ(run.exit_code, c.exit_code);
      EXPECT_TRUE(world == before) << "something changed";
      EXPECT_EQ(world.record_result, c.recorded);
      ASSERT_FALSE(run.lines.empty());
      EXPECT_THAT(run.lines.back(), HasSubstr(c.reason));
      if (silent) {
        EXPECT_THAT(Messages(run), IsEmpty());
        EXPECT_THAT(Started(run), IsEmpty());
        continue;
      }
      // The one message of a run that gives up says why (a person who
      // cancelled saw the question before it).
      ASSERT_FALSE(Messages(run).empty());
      EXPECT_THAT(Messages(run).back(), HasSubstr(c.reason));
      EXPECT_EQ(Started(run), c.obstacles.app_running ? std::vector<std::string>{kOld}
                                                      : std::vector<std::string>{});
    }
  }
}

// The test builds' pause points lie where the end-to-end tests stop a run:
// between the renames of a swap and of a rollback, after the swap, and
// once the new version was seen starting.
TEST(InstallerStepsTest, PausePointsLieBetweenTheSteps) {
  auto pauses = [](const World& start) {
    World world = start;
    Obstacles obstacles;
    const RunOutcome run = RunSteps(&world, &obstacles, Request(false));
    std::vector<std::string> seen;
    for (size_t i = 0; i < run.asked.size(); ++i) {
      if (!run.asked[i].pause_point.empty()) {
        const Operation& before = run.asked[i - 1];
        seen.push_back(run.asked[i].pause_point + " after " +
                       std::to_string(static_cast<int>(before.kind)) + ":" +
                       std::to_string(static_cast<int>(before.tree)) + ">" +
                       std::to_string(static_cast<int>(before.to)));
      }
    }
    return seen;
  };
  const std::string rename = std::to_string(static_cast<int>(Kind::kRename));
  const std::string entry = std::to_string(static_cast<int>(Kind::kWriteEntry));
  const std::string record = std::to_string(static_cast<int>(Kind::kSetRecordValue));
  EXPECT_THAT(pauses(Installed(kOld)),
              ElementsAre("swap after " + rename + ":0>2",  // the install folder to .previous
                          "swapped after " + entry + ":0>0", "started after " + record + ":0>0"));
  World broken = Installed(kOld);
  broken.health[kNew] = Health::kCrashAfterWindow;
  EXPECT_THAT(pauses(broken),
              ElementsAre("swap after " + rename + ":0>2", "swapped after " + entry + ":0>0",
                          "restore after " + rename + ":0>3"));  // to .removing
}

// The new version crashes after its window showed: recorded as failed
// before anything is renamed back, the person told, and only then the
// version before started, once.
TEST(InstallerStepsTest, AFailedVersionIsRecordedBeforeThePreviousOneStarts) {
  World world = Installed(kOld);
  world.health[kNew] = Health::kCrashAfterWindow;
  Obstacles obstacles;
  const RunOutcome run = RunSteps(&world, &obstacles, Request(false));
  EXPECT_EQ(run.exit_code, 13);
  std::vector<Kind> order;
  for (const Operation& op : run.asked) {
    if (op.kind == Kind::kSetRecordValue || op.kind == Kind::kRename ||
        op.kind == Kind::kShowMessage || op.kind == Kind::kStartApp) {
      order.push_back(op.kind);
    }
  }
  EXPECT_THAT(order, ElementsAre(Kind::kRename, Kind::kRename,  // the swap
                                 Kind::kSetRecordValue,         // FailedVersion
                                 Kind::kRename, Kind::kRename,  // the rollback
                                 Kind::kShowMessage, Kind::kStartApp));
  EXPECT_EQ(world.record[RecordValue::kFailedVersion], kNew);
  EXPECT_THAT(Messages(run),
              ElementsAre(AllOf(HasSubstr("Quorva AI 1.0.0.2 did not start. The previous version "
                                          "(1.0.0.1) is back in place and was started."))));
  EXPECT_EQ(Started(run), (std::vector<std::string>{kNew, kOld}));
  EXPECT_THAT(run.lines, Contains("Quorva AI 1.0.0.2 ended (exit code -1073741819) within 10 s "
                                  "of showing its window."));
}

// An undo rename held past every wait: a normal run asks only to try
// again (no Cancel leaves the folder missing), a silent one gives up after
// its rounds and leaves the version before for the next run.
TEST(InstallerStepsTest, AnUndoRenameIsRetriedUntilItSucceeds) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "normal");
    World world = Installed(kOld);
    Obstacles obstacles;
    // The staged tree can never be moved into place; the version before is
    // held for 8 waits when it goes back.
    obstacles.rename_failures[static_cast<int>(Tree::kStaging)] = 1000;
    obstacles.holders[static_cast<int>(Tree::kPrevious)] = 8;
    obstacles.cancel_after_retries = 0;
    const RunOutcome run = RunSteps(&world, &obstacles, Request(silent));
    std::vector<Buttons> asked;
    for (const Operation& op : run.asked) {
      if (op.kind == Kind::kShowMessage) {
        asked.push_back(op.buttons);
      }
    }
    if (silent) {
      EXPECT_EQ(run.exit_code, 14);
      EXPECT_THAT(asked, IsEmpty());
      EXPECT_FALSE(world.tree(Tree::kInstalled).has_value());
      EXPECT_EQ(world.tree(Tree::kPrevious)->version, kOld);
      EXPECT_THAT(run.lines.back(), HasSubstr("which the next run of an installer puts back"));
    } else {
      EXPECT_EQ(run.exit_code, 11);
      // Cancel on the forward rename, then only "try again" until it went.
      ASSERT_GE(asked.size(), 3u);
      EXPECT_EQ(asked[0], Buttons::kRetryCancel);
      for (size_t i = 1; i + 1 < asked.size(); ++i) {
        EXPECT_EQ(asked[i], Buttons::kRetry);
      }
      EXPECT_EQ(world.InstalledVersion(), kOld);
    }
  }
}

}  // namespace
}  // namespace quorva_testing
