/*
 * Converts between UTF-16 and UTF-8. One helper per direction measures the output, allocates it
 * and then fills it. The strict functions pass a flag that makes invalid input fail; the lossy
 * ones pass none and turn any remaining failure into an empty string.
 */
#include "base/utf_conversion.h"

#include <windows.h>

#include <climits>

namespace quorva {
namespace {

// The Win32 functions take int lengths; longer texts do not convert.
bool FitsInt(size_t length) { return length <= static_cast<size_t>(INT_MAX); }

std::optional<std::string> ToUtf8(std::wstring_view text, DWORD flags) {
  // The Win32 call fails on a length of zero, so empty text is answered here as a success.
  if (text.empty()) {
    return std::string();
  }
  if (!FitsInt(text.size())) {
    return std::nullopt;
  }
  const int units = static_cast<int>(text.size());
  // An output size of 0 only measures. The explicit input length adds no terminator: U+20AC alone,
  // one unit, gives 3.
  const int size =
      ::WideCharToMultiByte(CP_UTF8, flags, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (size <= 0) {
    return std::nullopt;
  }
  std::string utf8(static_cast<size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, flags, text.data(), units, utf8.data(), size, nullptr,
                            nullptr) == 0) {
    return std::nullopt;
  }
  return utf8;
}

std::optional<std::wstring> ToWide(std::string_view text, DWORD flags) {
  if (text.empty()) {
    return std::wstring();
  }
  if (!FitsInt(text.size())) {
    return std::nullopt;
  }
  const int bytes = static_cast<int>(text.size());
  const int size = ::MultiByteToWideChar(CP_UTF8, flags, text.data(), bytes, nullptr, 0);
  if (size <= 0) {
    return std::nullopt;
  }
  std::wstring wide(static_cast<size_t>(size), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, flags, text.data(), bytes, wide.data(), size) == 0) {
    return std::nullopt;
  }
  return wide;
}

}  // namespace

std::optional<std::string> WideToUtf8(std::wstring_view text) {
  return ToUtf8(text, WC_ERR_INVALID_CHARS);
}

std::optional<std::wstring> Utf8ToWide(std::string_view text) {
  return ToWide(text, MB_ERR_INVALID_CHARS);
}

std::string WideToUtf8Lossy(std::wstring_view text) {
  // A text of more than INT_MAX units also ends up as an empty string.
  return ToUtf8(text, 0).value_or(std::string());
}

std::wstring Utf8ToWideLossy(std::string_view text) {
  return ToWide(text, 0).value_or(std::wstring());
}

}  // namespace quorva
