#include "update_policy/installer_path.h"

#include <cstddef>
#include <cstdint>

namespace quorva {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
// The longest plain path, terminator included.
constexpr size_t kMaxPath = 260;
constexpr std::wstring_view kLongPathPrefix = L"\\\\?\\";

wchar_t AsciiLower(wchar_t unit) {
  return unit >= L'A' && unit <= L'Z' ? static_cast<wchar_t>(unit - L'A' + L'a') : unit;
}

// Case-insensitive in ASCII only, as the C runtime's comparison in the "C"
// locale; no other character folds to an ASCII letter in the names compared.
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

bool IsDriveLetter(wchar_t unit) {
  return (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
}

void AppendCodePoint(uint32_t code_point, std::wstring& out) {
  if (code_point < 0x10000) {
    out.push_back(static_cast<wchar_t>(code_point));
  } else {
    code_point -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (code_point >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (code_point & 0x3FF)));
  }
}

// A component that the plain form's parsing reads as a device, whatever
// follows its first dot: CON, PRN, AUX, NUL, CONIN$, CONOUT$, and COM or LPT
// with a digit or a superscript one, two or three, with trailing blanks.
bool IsDeviceName(std::wstring_view component) {
  std::wstring_view stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') {
    stem.remove_suffix(1);
  }
  for (const std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (EqualsIgnoringAsciiCase(stem, device)) {
      return true;
    }
  }
  if (stem.size() != 4 || !(EqualsIgnoringAsciiCase(stem.substr(0, 3), L"COM") ||
                            EqualsIgnoringAsciiCase(stem.substr(0, 3), L"LPT"))) {
    return false;
  }
  const wchar_t number = stem[3];
  return (number >= L'0' && number <= L'9') || number == 0x00B9 || number == 0x00B2 ||
         number == 0x00B3;
}

}  // namespace

std::wstring Utf8ToUtf16Replacing(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      out.push_back(static_cast<wchar_t>(lead));
      ++i;
      continue;
    }
    // The number of continuation bytes and the range of the first one, which
    // excludes overlong forms, surrogates and code points past U+10FFFF.
    size_t continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    uint32_t code_point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuations = 1;
      code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuations = 2;
      code_point = lead & 0x0Fu;
      low = lead == 0xE0 ? 0xA0 : 0x80;
      high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuations = 3;
      code_point = lead & 0x07u;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {  // a continuation byte, C0, C1 or F5..FF: never valid here
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    size_t next = i + 1;
    size_t read = 0;
    while (read < continuations && next < text.size()) {
      const auto byte = static_cast<unsigned char>(text[next]);
      if (byte < low || byte > high) {
        break;
      }
      code_point = (code_point << 6) | (byte & 0x3Fu);
      ++next;
      ++read;
      low = 0x80;
      high = 0xBF;
    }
    // Cut short or broken off: the bytes read so far are one malformed part.
    AppendCodePoint(read == continuations ? code_point : kReplacement, out);
    i = next;
  }
  return out;
}

std::wstring PathArgumentToUtf16(std::string_view text) {
  return Utf8ToUtf16Replacing(text.substr(0, text.find('\0')));
}

bool HasExeExtension(std::wstring_view path) {
  constexpr std::wstring_view kExtension = L".exe";
  return path.size() >= kExtension.size() &&
         EqualsIgnoringAsciiCase(path.substr(path.size() - kExtension.size()), kExtension);
}

bool IsLocalAbsolutePath(std::wstring_view path) {
  return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' &&
         (path[2] == L'\\' || path[2] == L'/') && path.find(L':', 2) == std::wstring_view::npos;
}

bool PlainFormIsUnambiguous(std::wstring_view path) {
  if (path.size() >= kMaxPath || !IsLocalAbsolutePath(path) || path[2] != L'\\') {
    return false;
  }
  size_t begin = 3;  // after "X:\"
  while (begin < path.size()) {
    size_t end = path.find(L'\\', begin);
    if (end == std::wstring_view::npos) {
      end = path.size();
    }
    const std::wstring_view component = path.substr(begin, end - begin);
    if (component.empty() || component.back() == L'.' || component.back() == L' ' ||
        component.find(L'/') != std::wstring_view::npos || IsDeviceName(component)) {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

std::optional<std::wstring> InstallerStartPath(std::wstring_view final_path) {
  if (final_path.substr(0, kLongPathPrefix.size()) != kLongPathPrefix) {
    return std::nullopt;
  }
  const std::wstring_view local = final_path.substr(kLongPathPrefix.size());
  // "X:\" and no further colon; "\\?\UNC\...", "\\?\Volume{...}\..." and
  // every other form are refused.
  if (!IsLocalAbsolutePath(local) || local[2] != L'\\' || !HasExeExtension(local)) {
    return std::nullopt;
  }
  return std::wstring(PlainFormIsUnambiguous(local) ? local : final_path);
}

std::optional<std::wstring> DriveRootOf(std::wstring_view start_path) {
  if (start_path.substr(0, kLongPathPrefix.size()) == kLongPathPrefix) {
    start_path.remove_prefix(kLongPathPrefix.size());
  }
  if (!IsLocalAbsolutePath(start_path) || start_path[2] != L'\\') {
    return std::nullopt;
  }
  return std::wstring(start_path.substr(0, 3));
}

std::wstring InstallerFolder(std::wstring_view start_path) {
  const bool long_form = start_path.substr(0, kLongPathPrefix.size()) == kLongPathPrefix;
  const std::wstring_view local =
      long_form ? start_path.substr(kLongPathPrefix.size()) : start_path;
  const size_t last_separator = local.rfind(L'\\');
  if (!IsLocalAbsolutePath(local) || last_separator == std::wstring_view::npos) {
    return std::wstring();
  }
  // The separator after the drive stays: it makes the root.
  const std::wstring_view folder = local.substr(0, last_separator == 2 ? 3 : last_separator);
  if (!long_form || PlainFormIsUnambiguous(folder)) {
    return std::wstring(folder);
  }
  return std::wstring(kLongPathPrefix) + std::wstring(folder);
}

}  // namespace quorva
