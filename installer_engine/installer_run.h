// One installer or uninstaller run: asks the installer's steps for the next
// operation, performs it on this machine (the install folder and the trees
// beside it, the record, the uninstall entry, the Start-menu shortcut, the
// application's process, messages) and reports back, until the steps end
// the run. The engine decides nothing the steps decide; it says in its
// details what it waited for and what failed, and the steps' own lines.
// The calling thread must have entered COM (the shortcut).

#ifndef INSTALLER_ENGINE_INSTALLER_RUN_H_
#define INSTALLER_ENGINE_INSTALLER_RUN_H_

#include "installer_engine/engine_options.h"

namespace quorva {

// Runs the whole install or uninstall; returns the exit code.
int RunInstaller(const EngineOptions& options);

}  // namespace quorva

#endif  // INSTALLER_ENGINE_INSTALLER_RUN_H_
