// Conversions between UTF-8 (channel texts, Dart arguments, reports) and
// UTF-16 (everything handed to Windows).
//
// Policy: strict. Text that is not valid in its own encoding (an unpaired
// surrogate, a malformed UTF-8 sequence) does not convert: the result is
// empty (std::nullopt) and the caller decides what takes its place, so a
// corrupted text never reaches Windows or the Dart side as a different one.
// Embedded NULs are converted like any other character.
//
//   std::optional<std::string> name = quorva::WideToUtf8(L"Quorva");
//   if (!name) { ... }
//
// One named exception: the *Lossy conversions, for text that is only shown or
// reported (the stand-in's status page and report), convert whatever it
// holds, invalid parts as U+FFFD. (The update channel converts its path
// argument by its own rule: update_policy/installer_path.h.)

#ifndef BASE_UTF_CONVERSION_H_
#define BASE_UTF_CONVERSION_H_

#include <optional>
#include <string>
#include <string_view>

namespace quorva {

// UTF-16 to UTF-8; nothing when |text| is not valid UTF-16.
std::optional<std::string> WideToUtf8(std::wstring_view text);

// UTF-8 to UTF-16; nothing when |text| is not valid UTF-8.
std::optional<std::wstring> Utf8ToWide(std::string_view text);

// As above, with every invalid part replaced by U+FFFD. Only for text that is
// shown or reported, never for text that names something.
std::string WideToUtf8Lossy(std::wstring_view text);
std::wstring Utf8ToWideLossy(std::string_view text);

}  // namespace quorva

#endif  // BASE_UTF_CONVERSION_H_
