/*
 * Compares two identities by SID: the user in the process token and the user Windows reports for
 * the current session. SYSTEM is refused first, then a session with no user name, then a session
 * user with a different SID. A query or lookup that fails on the way gives a refusal naming the
 * error, so same_user is true only when the comparison was made and matched.
 */
#include "installer_engine/account_check.h"

#include <sddl.h>
#include <wtsapi32.h>

#include <vector>

#include "base/unique_resource.h"
#include "installer_engine/run_context.h"

namespace quorva {
namespace {

struct WtsMemoryTraits {
  using Handle = wchar_t*;
  static bool IsValid(Handle memory) { return memory != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle memory) { WTSFreeMemory(memory); }
};
using UniqueWtsText = UniqueResource<WtsMemoryTraits>;

UniqueWtsText SessionText(WTS_INFO_CLASS what, DWORD* error) {
  wchar_t* text = nullptr;
  DWORD bytes = 0;
  if (!WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, WTS_CURRENT_SESSION, what, &text,
                                   &bytes)) {
    *error = GetLastError();
    return UniqueWtsText();
  }
  return UniqueWtsText(text);
}

AccountCheck Refused(std::wstring reason) { return {false, std::move(reason)}; }

// "DOMAIN\name" of |sid|, or its S-1-... form when it has no name here.
std::wstring AccountName(PSID sid) {
  wchar_t name[256];
  wchar_t domain[256];
  DWORD name_size = 256;
  DWORD domain_size = 256;
  SID_NAME_USE use;
  // A name that does not fit the buffers fails here as well and is shown in its S-1-... form.
  if (LookupAccountSidW(nullptr, sid, name, &name_size, domain, &domain_size, &use)) {
    return std::wstring(domain) + L"\\" + name;
  }
  wchar_t* text = nullptr;
  if (ConvertSidToStringSidW(sid, &text)) {
    UniqueLocalMemory<wchar_t> owned(text);
    return owned.get();
  }
  return L"an unknown account";
}

AccountCheck Unchecked(const wchar_t* what, DWORD error) {
  return Refused(std::wstring(L"an account that could not be checked: ") + what + L" (" +
                 ErrorText(error) + L")");
}

}  // namespace

AccountCheck CheckAccount() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    return Unchecked(L"its token could not be read", GetLastError());
  }
  UniqueHandle token(raw_token);
  DWORD bytes = 0;
  // This first call only asks for the size: it fails for want of a buffer and leaves the bytes
  // needed in |bytes|.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> user_buffer(bytes > 0 ? bytes : sizeof(TOKEN_USER));
  if (!GetTokenInformation(token.get(), TokenUser, user_buffer.data(),
                           static_cast<DWORD>(user_buffer.size()), &bytes)) {
    return Unchecked(L"its token could not be read", GetLastError());
  }
  // Points into user_buffer, which therefore has to outlive the last use of |own|.
  PSID own = reinterpret_cast<TOKEN_USER*>(user_buffer.data())->User.Sid;
  if (IsWellKnownSid(own, WinLocalSystemSid)) {
    return Refused(L"the SYSTEM account");
  }

  DWORD error = ERROR_SUCCESS;
  UniqueWtsText user = SessionText(WTSUserName, &error);
  // Skipped when the user query failed, so |error| still holds that first failure.
  UniqueWtsText domain = user ? SessionText(WTSDomainName, &error) : UniqueWtsText();
  if (!user || !domain) {
    return Unchecked(L"the session's user could not be read", error);
  }
  // A successful query with an empty name is a session without a user, not an error.
  if (user.get()[0] == L'\0') {
    return Refused(L"the account " + AccountName(own) + L", in a session nobody is logged on to");
  }
  const std::wstring account = std::wstring(domain.get()) + L"\\" + user.get();
  std::vector<BYTE> session_sid(SECURITY_MAX_SID_SIZE);
  DWORD sid_size = static_cast<DWORD>(session_sid.size());
  std::vector<wchar_t> found_domain(256);
  DWORD domain_size = static_cast<DWORD>(found_domain.size());
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, account.c_str(), session_sid.data(), &sid_size,
                          found_domain.data(), &domain_size, &use)) {
    return Unchecked((L"the account of " + account + L" could not be looked up").c_str(),
                     GetLastError());
  }
  // SIDs and not names are compared, since one account can be written in more than one way, such
  // as "VM\anna" and "vm\ANNA".
  if (!EqualSid(own, session_sid.data())) {
    return Refused(L"the account " + AccountName(own) + L", not " + account + L" who is logged on");
  }
  return {true, {}};
}

}  // namespace quorva
