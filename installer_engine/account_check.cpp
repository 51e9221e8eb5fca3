#include "installer_engine/account_check.h"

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

}  // namespace

AccountCheck CheckAccount() {
  HANDLE raw_token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    return Refused(L"The account this installer runs as could not be read (" +
                   ErrorText(GetLastError()) + L").");
  }
  UniqueHandle token(raw_token);
  DWORD bytes = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &bytes);
  std::vector<BYTE> user_buffer(bytes > 0 ? bytes : sizeof(TOKEN_USER));
  if (!GetTokenInformation(token.get(), TokenUser, user_buffer.data(),
                           static_cast<DWORD>(user_buffer.size()), &bytes)) {
    return Refused(L"The account this installer runs as could not be read (" +
                   ErrorText(GetLastError()) + L").");
  }
  PSID own = reinterpret_cast<TOKEN_USER*>(user_buffer.data())->User.Sid;
  if (IsWellKnownSid(own, WinLocalSystemSid)) {
    return Refused(
        L"Quorva AI is installed for one person: this installer runs as SYSTEM. "
        L"Run it as the user who will use Quorva AI.");
  }

  DWORD error = ERROR_SUCCESS;
  UniqueWtsText user = SessionText(WTSUserName, &error);
  UniqueWtsText domain = user ? SessionText(WTSDomainName, &error) : UniqueWtsText();
  if (!user || !domain) {
    return Refused(L"The user logged on to this session could not be read (" + ErrorText(error) +
                   L").");
  }
  if (user.get()[0] == L'\0') {
    return Refused(
        L"No user is logged on to this session: run the installer as the user who "
        L"will use Quorva AI.");
  }
  const std::wstring account = std::wstring(domain.get()) + L"\\" + user.get();
  std::vector<BYTE> session_sid(SECURITY_MAX_SID_SIZE);
  DWORD sid_size = static_cast<DWORD>(session_sid.size());
  std::vector<wchar_t> found_domain(256);
  DWORD domain_size = static_cast<DWORD>(found_domain.size());
  SID_NAME_USE use;
  if (!LookupAccountNameW(nullptr, account.c_str(), session_sid.data(), &sid_size,
                          found_domain.data(), &domain_size, &use)) {
    return Refused(L"The account of " + account +
                   L", logged on to this session, could not be "
                   L"looked up (" +
                   ErrorText(GetLastError()) + L").");
  }
  if (!EqualSid(own, session_sid.data())) {
    return Refused(L"This installer runs under another account than " + account +
                   L", who is logged on: Quorva AI would be installed for that other account. "
                   L"Run it without other credentials.");
  }
  return {true, {}};
}

}  // namespace quorva
