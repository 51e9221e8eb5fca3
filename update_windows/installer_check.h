// Checking an installer file as the update policy orders it: the file is
// opened once, and every check after the open goes through that handle.

#ifndef UPDATE_WINDOWS_INSTALLER_CHECK_H_
#define UPDATE_WINDOWS_INSTALLER_CHECK_H_

#include <optional>
#include <string>

#include "base/unique_resource.h"
#include "update_policy/installer_checks.h"
#include "update_windows/publisher_identity.h"

namespace quorva {

// An installer that passed every check: the handle it was verified through,
// which keeps it from being changed while held, and the path the system
// resolved for that handle, to start it by.
struct CheckedInstaller {
  UniqueFileHandle file;
  std::wstring path;
};

// Checks the installer named by |path| (InstallerChecks says in which order
// and what is refused): a local absolute path, opened once and a regular
// local file, still on a local fixed or removable drive and named ".exe"
// once resolved, signed validly and, when this program is signed, by this
// program's own publisher (|own|), and for kLaunch not older than this
// program. None when any check fails (one line on standard error names the
// rule), when this program is signed but its own publisher cannot be read,
// and when it is unsigned and not a development build (nothing is accepted
// then; OwnPublisher says so).
std::optional<CheckedInstaller> CheckInstaller(const std::wstring& path, InstallerUse use,
                                               OwnPublisher& own);

}  // namespace quorva

#endif  // UPDATE_WINDOWS_INSTALLER_CHECK_H_
