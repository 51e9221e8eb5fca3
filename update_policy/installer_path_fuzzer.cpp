// Reads arbitrary bytes as the update channel's path argument. Besides the
// sanitizers' checks:
// - the conversion gives well-formed UTF-16 without NULs, keeps every ASCII
//   byte before the first NUL as it is, and adds no other ASCII character;
// - a path the channel would open starts with a drive letter, a colon and a
//   separator, has no further colon and ends in ".exe" in any case;
// - the installer is started only by "X:\..." or "\\?\X:\..." naming the
//   resolved path ("\\?\" and the same text read as a resolved path, and the
//   text itself), never by a UNC or other path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "update_policy/installer_path.h"

namespace quorva {

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

bool IsAsciiLetter(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

bool EndsInExe(const std::wstring& path) {
  if (path.size() < 4) {
    return false;
  }
  std::wstring end = path.substr(path.size() - 4);
  for (wchar_t& unit : end) {
    if (unit >= L'A' && unit <= L'Z') {
      unit = static_cast<wchar_t>(unit + (L'a' - L'A'));
    }
  }
  return end == L".exe";
}

void CheckConversion(std::string_view argument, const std::wstring& path) {
  const std::string_view converted = argument.substr(0, argument.find('\0'));
  std::wstring ascii_in;
  for (const char byte : converted) {
    if (static_cast<unsigned char>(byte) < 0x80) {
      ascii_in.push_back(static_cast<wchar_t>(byte));
    }
  }
  std::wstring ascii_out;
  for (size_t i = 0; i < path.size(); ++i) {
    const wchar_t unit = path[i];
    Check(unit != 0 && unit >= 0 && unit <= 0xFFFF);
    if (IsHighSurrogate(unit)) {
      Check(i + 1 < path.size() && IsLowSurrogate(path[i + 1]));
      ++i;
    } else {
      Check(!IsLowSurrogate(unit));
    }
    if (unit < 0x80) {
      ascii_out.push_back(unit);
    }
  }
  Check(ascii_out == ascii_in);
  Check(path.size() <= converted.size());
}

// What an installer may be started by, given the path the system resolved.
void CheckStartPath(const std::wstring& resolved) {
  const std::optional<std::wstring> start = InstallerStartPath(resolved);
  if (!start.has_value()) {
    return;
  }
  Check(resolved.compare(0, 4, L"\\\\?\\") == 0);
  const std::wstring local = resolved.substr(4);
  Check(*start == local || *start == resolved);
  Check(local.size() >= 3 && IsAsciiLetter(local[0]) && local[1] == L':' && local[2] == L'\\');
  Check(local.find(L':', 2) == std::wstring::npos);
  Check(EndsInExe(local));
  if (*start == local) {
    Check(local.size() < 260);
    Check(local.find(L'/') == std::wstring::npos);
    Check(local.find(L"\\\\") == std::wstring::npos);
    Check(local.find(L".\\") == std::wstring::npos && local.find(L" \\") == std::wstring::npos);
    Check(PlainFormIsUnambiguous(local));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view argument(reinterpret_cast<const char*>(data), size);
  const std::wstring path = PathArgumentToUtf16(argument);
  CheckConversion(argument, path);

  if (HasExeExtension(path) && IsLocalAbsolutePath(path)) {
    Check(IsAsciiLetter(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/'));
    Check(path.find(L':', 2) == std::wstring::npos);
    Check(EndsInExe(path));
  }
  CheckStartPath(path);
  const std::wstring resolved = L"\\\\?\\" + path;
  CheckStartPath(resolved);
  // A local path with backslashes, as the system resolves one, always has a
  // start path.
  if (HasExeExtension(path) && IsLocalAbsolutePath(path) && path.find(L'/') == std::wstring::npos) {
    Check(InstallerStartPath(resolved).has_value());
  }
  return 0;
}

}  // namespace quorva
