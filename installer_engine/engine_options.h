// The engine's command line:
//
//   uninstall.exe install --payload=<folder> --folder=<install folder> [--silent]
//                         [--publisher=<organisation>]
//   uninstall.exe uninstall [--silent]
//
// The installer's self-extractor runs the first with the folder it unpacked
// the new version into; the uninstall entry names the second, run from the
// install folder (the folder is always the one holding the program). A test
// build also takes --test-lock-seconds=N, --test-holder-seconds=N,
// --test-app-exit-seconds=N, --test-window-seconds=N, --test-watch-seconds=N
// and --test-undo-rounds=N, so its tests need not wait as long as a release
// does; a release refuses them.

#ifndef INSTALLER_ENGINE_ENGINE_OPTIONS_H_
#define INSTALLER_ENGINE_ENGINE_OPTIONS_H_

#include <optional>
#include <string>
#include <vector>

#include "installer_steps/installer_steps.h"

namespace quorva {

// Exit code of a command line that was not understood (nothing changed).
inline constexpr int kExitUsage = 19;

struct EngineOptions {
  RunKind kind = RunKind::kInstall;
  bool silent = false;
  std::wstring payload;  // install: where the new version's files are
  std::wstring folder;   // install: the install folder (absolute, no trailing separator)
  std::wstring publisher = L"Quorva AI";
  Waits waits;
};

// |arguments| without the program's own name. None when they are not
// understood; |error| then says what is wrong. |test_hooks| admits the
// test build's options (a release build has none to admit).
std::optional<EngineOptions> ParseEngineOptions(const std::vector<std::wstring>& arguments,
                                                bool test_hooks, std::wstring* error);

// The line printed when the command line is not understood.
const wchar_t* UsageLine();

}  // namespace quorva

#endif  // INSTALLER_ENGINE_ENGINE_OPTIONS_H_
