// previous-release-check INSTALLER
//
// Whether this release would start INSTALLER through "launchInstaller",
// decided by this release's own code and publisher: every release keeps
// this program, built from its own sources and signed as its quorva_ai.exe
// is, beside its installer (scripts/package puts it there), so that a later
// release is checked by the rules the installed hosts really run, not by the
// later release's. Its own signature, its own successor CAs and its own
// version block stand for those of its quorva_ai.exe; the installer is
// checked as "launchInstaller" checks it (CheckInstaller), only not started.
//
// Exit 0 when it would be started; 1 when not, with the line of the rule
// that refused it on standard error; 2 for a usage error.

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>

#include "update_windows/installer_check.h"
#include "update_windows/publisher_identity.h"

namespace quorva {
namespace {

int Run(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: previous-release-check INSTALLER\n", stderr);
    return 2;
  }
  OwnPublisher own;
  if (!CheckInstaller(argv[1], InstallerUse::kLaunch, own)) {
    return 1;
  }
  std::fputs("This release accepts the installer.\n", stdout);
  return 0;
}

}  // namespace
}  // namespace quorva

int wmain(int argc, wchar_t** argv) { return quorva::Run(argc, argv); }
