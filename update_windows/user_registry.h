// String values of the current user's registry hive, read the one way the
// host and the installer both read them.

#ifndef UPDATE_WINDOWS_USER_REGISTRY_H_
#define UPDATE_WINDOWS_USER_REGISTRY_H_

#include <cstddef>
#include <optional>
#include <string>

namespace quorva {

// The REG_SZ value |name| of the key |key| under HKEY_CURRENT_USER; none when
// the key or the value is missing, when it is of another type, or when it is
// longer than |max_characters|.
std::optional<std::wstring> ReadUserString(const wchar_t* key, const wchar_t* name,
                                           std::size_t max_characters);

}  // namespace quorva

#endif  // UPDATE_WINDOWS_USER_REGISTRY_H_
