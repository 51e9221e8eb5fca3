// Whom the run works for. The installer writes into the profile and the
// registry of the account it runs as; run as SYSTEM (a deployment tool) or
// with another account's credentials (an administrator's, typed at a
// prompt), it would install for that account, not for the person logged on
// to the session. So it checks before it changes anything.

#ifndef INSTALLER_ENGINE_ACCOUNT_CHECK_H_
#define INSTALLER_ENGINE_ACCOUNT_CHECK_H_

#include <windows.h>

#include <string>

namespace quorva {

struct AccountCheck {
  bool same_user = false;
  // When not, what this run is, as the end of "this run is ...": "the
  // SYSTEM account", "the account VM\admin, not VM\anna who is logged on",
  // or an account that could not be checked (the error named).
  std::wstring reason;
};

// Whether the process token's user is the user logged on to this process's
// session (and not SYSTEM).
AccountCheck CheckAccount();

}  // namespace quorva

#endif  // INSTALLER_ENGINE_ACCOUNT_CHECK_H_
