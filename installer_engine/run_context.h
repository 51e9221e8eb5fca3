// What every operation of one installer or uninstaller run shares: which run
// it is and whether silent, the lines of its details, its messages to the
// person and, in a test build only, the tests' pause points and log.
//
//   RunContext run(RunKind::kInstall, /*silent=*/false);
//   run.Say(L"Waiting for Quorva AI to exit...");
//   if (run.Show(L"... Close it, then choose Retry.", Buttons::kRetryCancel) == Outcome::kCancel)

#ifndef INSTALLER_ENGINE_RUN_CONTEXT_H_
#define INSTALLER_ENGINE_RUN_CONTEXT_H_

#include <windows.h>

#include <string>

#include "installer_steps/installer_steps.h"

namespace quorva {

// How often a wait looks again (a lock, holders, a process, a window).
inline constexpr DWORD kPollMilliseconds = 100;

class RunContext {
 public:
  RunContext(RunKind kind, bool silent) : kind_(kind), silent_(silent) {}

  RunKind kind() const { return kind_; }
  bool silent() const { return silent_; }

  // "Quorva AI Setup" or "Quorva AI Uninstall".
  const wchar_t* caption() const;

  // One line of the details: standard error (UTF-8) and, in a test build,
  // the file QUORVA_INSTALLER_LOG names (UTF-16LE lines).
  void Say(const std::wstring& line) const;

  // A message box with the run's caption. kOk: an OK button, answered kOk;
  // kRetryCancel: Retry and Cancel; kRetry, for what must go on whatever the
  // person does: one button, labelled Retry, answered kRetry however the box
  // is closed. A silent run shows nothing: kCancel, kOk or kRetry at once.
  Outcome Show(const std::wstring& text, Buttons buttons) const;

  // A test build stops here when QUORVA_INSTALLER_PAUSE_AT names |step|:
  // writes "<step>.reached" (this process's id) into
  // QUORVA_INSTALLER_PAUSE_DIR and waits until "<step>.go" appears there.
  // A release build does nothing.
  void PausePoint(const std::string& step) const;

 private:
  RunKind kind_;
  bool silent_;
};

// "error N": a system error as the details and messages name it.
std::wstring ErrorText(DWORD error);

// Whether this program was built with the tests' hooks.
bool HasTestHooks();

}  // namespace quorva

#endif  // INSTALLER_ENGINE_RUN_CONTEXT_H_
