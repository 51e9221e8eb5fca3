// Random runs of the installer's steps on the in-memory machine: the input
// picks what the runs find, what they are asked to do, and for every
// operation whether it does what it should, fails in one of its own ways,
// or is where the run is killed (after it, or inside it). A last run that
// meets nothing then puts everything right. Checked after every operation,
// whatever failed:
//   - the install folder holds a whole version of ours, or nothing (never a
//     partial copy, never someone else's files it did not hold before);
//   - a version recorded as having passed its health check, or installed
//     silently, is never replaced by an older one;
//   - a run ends with a documented exit code, and a silent one shows no
//     message; a run that installed ends 0 with the new version in place.
// And after the last run: one whole version where one was installed, nothing
// beside it, the uninstall entry and the shortcut naming what is there.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "installer_steps/installer_steps.h"
#include "installer_steps/testing/installer_world.h"

namespace {

using quorva::Operation;
using quorva::Outcome;
using quorva::RecordValue;
using quorva::RunKind;
using quorva::RunRequest;
using quorva::Tree;
using quorva_testing::Content;
using quorva_testing::Event;
using quorva_testing::Health;
using quorva_testing::Kill;
using quorva_testing::Obstacles;
using quorva_testing::RunOutcome;
using quorva_testing::World;

constexpr char kOld[] = "1.0.0.1";
constexpr char kNew[] = "1.0.0.2";

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return offset_ == size_; }
  // The next byte, or |otherwise| once the input is used up.
  uint8_t Next(uint8_t otherwise = 0) { return empty() ? otherwise : data_[offset_++]; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

void Fail(const char* what, const World& world) {
  std::fprintf(stderr, "invariant broken: %s (folder %s)\n", what,
               world.tree(Tree::kInstalled)
                   ? (world.tree(Tree::kInstalled)->version +
                      (world.tree(Tree::kInstalled)->whole ? "" : ", partial"))
                         .c_str()
                   : "absent");
  std::abort();
}

// What an earlier run may have left.
World Start(uint8_t pick) {
  World world;
  if (pick & 1) {
    world.tree(Tree::kInstalled) = Content{(pick & 2) ? kNew : kOld};
    world.entry = world.tree(Tree::kInstalled)->version;
    world.shortcut = true;
    world.record[RecordValue::kSeenStarting] = world.entry.value();
  }
  if (pick & 4) {
    world.tree(Tree::kStaging) = Content{kNew, false};
  }
  if ((pick & 8) && !(pick & 1)) {
    world.tree(Tree::kPrevious) = Content{kOld};  // cut short between a swap's renames
    world.entry = kOld;
  }
  if (pick & 16) {
    world.tree(Tree::kRemoving) = Content{kOld, false};
  }
  return world;
}

struct Watch {
  std::string kept;  // the newest version recorded as kept while installed

  void After(const World& world) {
    const std::optional<Content>& installed = world.tree(Tree::kInstalled);
    if (installed && (!installed->whole || installed->version.empty())) {
      Fail("the install folder holds a partial copy or no version", world);
    }
    const std::string version = world.InstalledVersion();
    if (!version.empty() && version < kept) {
      Fail("a kept version was replaced by an older one", world);
    }
    for (RecordValue value : {RecordValue::kSeenStarting, RecordValue::kSilentInstall}) {
      auto found = world.record.find(value);
      if (found != world.record.end() && found->second == version && version > kept) {
        kept = version;
      }
    }
  }
};

bool Documented(int code) { return code == 0 || (code >= 10 && code <= 18); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input(data, size);
  World world = Start(input.Next());
  const uint8_t health = input.Next();
  if (health & 3) {
    world.health[kNew] = static_cast<Health>(health & 3);
  }
  Watch watch;
  watch.After(world);
  // Whether a version was installed (a swap cut short left it beside the
  // folder), and no uninstall got past its first rename since.
  bool ever_installed =
      world.tree(Tree::kInstalled).has_value() || world.tree(Tree::kPrevious).has_value();

  for (int runs = 0; runs < 6 && !input.empty(); ++runs) {
    const uint8_t what = input.Next();
    RunRequest request;
    request.kind = (what & 1) ? RunKind::kUninstall : RunKind::kInstall;
    request.silent = (what & 2) != 0;
    request.version = kNew;
    request.folder = "C:\\Quorva AI";
    Obstacles obstacles;
    obstacles.holders[(what >> 2) & 3] = (what >> 4) & 3;
    obstacles.app_running = (what & 64) != 0;
    obstacles.cancel_after_retries = (what & 128) ? 0 : -1;

    // Where the run is killed is chosen up front, so that the kill is an
    // operation like any other.
    std::optional<Kill> kill;
    const uint8_t kill_at = input.Next(255);
    if (kill_at < 200) {
      kill = Kill{kill_at / 2, (kill_at & 1) != 0};
    }
    // Each operation: done as it should be, or failed one of its ways. The
    // world is checked before each (so after the one before).
    RunOutcome run = quorva_testing::RunSteps(
        &world, &obstacles, request, kill, [&](const Operation& op) -> std::optional<Outcome> {
          watch.After(world);
          const uint8_t byte = input.Next();
          const std::vector<Outcome> possible = quorva::PossibleOutcomes(op.kind);
          if (byte < 150 || possible.empty()) {
            return std::nullopt;
          }
          return possible[byte % possible.size()];
        });
    watch.After(world);
    ever_installed = ever_installed || run.ever_installed;
    if (run.runaway) {
      Fail("a run does not end", world);
    }
    if (request.silent) {
      for (const Event& event : run.events) {
        if (event.kind == Event::Kind::kMessage) {
          Fail("a silent run showed a message", world);
        }
      }
    }
    if (!run.killed) {
      if (!Documented(run.exit_code)) {
        Fail("an undocumented exit code", world);
      }
      if (run.exit_code == 0 && request.kind == RunKind::kInstall &&
          world.InstalledVersion() != kNew) {
        Fail("a run ended 0 without the new version in place", world);
      }
    }
    if (run.removed) {
      ever_installed = false;
      watch.kept.clear();
    }
  }

  // A last run that meets nothing puts right what the others left.
  RunRequest last;
  last.version = kNew;
  last.folder = "C:\\Quorva AI";
  last.silent = true;
  Obstacles none;
  RunOutcome run = quorva_testing::RunSteps(&world, &none, last);
  watch.After(world);
  if (run.runaway || !run.recovered) {
    Fail("the last run did not get through its recovery", world);
  }
  const World& recovered = *run.recovered;
  const std::optional<Content>& installed = recovered.tree(Tree::kInstalled);
  if (!installed && ever_installed) {
    Fail("a version was installed and the install folder is gone", recovered);
  }
  if (recovered.tree(Tree::kStaging) || recovered.tree(Tree::kPrevious) ||
      recovered.tree(Tree::kRemoving)) {
    Fail("something left beside the install folder after a recovery", recovered);
  }
  if (installed && recovered.entry != installed->version) {
    Fail("the uninstall entry names another version", recovered);
  }
  if (!installed && (recovered.entry || recovered.shortcut)) {
    Fail("an entry or shortcut for nothing", recovered);
  }
  if (run.exit_code != 0 || world.InstalledVersion() != kNew) {
    Fail("the last run did not install", world);
  }
  return 0;
}
