#include "update_windows/user_registry.h"

#include <windows.h>

#include <vector>

namespace quorva {

std::optional<std::wstring> ReadUserString(const wchar_t* key, const wchar_t* name,
                                           std::size_t max_characters) {
  DWORD bytes = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The size counts the terminating NUL, which RegGetValueW adds where the
  // stored value lacks one.
  if (bytes / sizeof(wchar_t) > max_characters + 1) return std::nullopt;
  std::vector<wchar_t> value(bytes / sizeof(wchar_t) + 1);
  bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  // Fails as well when the value grew in between.
  if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring text(value.data());
  if (text.size() > max_characters) return std::nullopt;
  return text;
}

}  // namespace quorva
