/*
 * Checks both directions against hand-written bytes. Two tables drive the strict conversions, with
 * an empty optional where the text must be refused. The lossy conversions must keep valid text and
 * replace only the invalid part.
 */
#include "base/utf_conversion.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace std::string_literals;

// U+00E9, U+20AC and U+1F600 (a surrogate pair in UTF-16).
const std::string kUtf8 = "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
const std::wstring kWide = L"\u00E9\u20AC\U0001F600";

TEST(UtfConversionTest, StrictConversionsRefuseInvalidTextAndKeepEverythingElse) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::optional<std::string> utf8;
  };
  // The s suffix keeps the NUL rows at length 3; a plain literal would end at the NUL.
  const Case to_utf8[] = {
      {"empty", L"", ""s},
      {"ascii", L"Quorva AI", "Quorva AI"s},
      {"two, three and four bytes", kWide, kUtf8},
      {"embedded NUL", L"a\0b"s, "a\0b"s},
      {"lone high surrogate", L"a\xD800", std::nullopt},
      {"lone low surrogate", L"\xDC00z", std::nullopt},
  };
  for (const Case& c : to_utf8) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quorva::WideToUtf8(c.wide), c.utf8);
  }

  struct Utf8Case {
    const char* name;
    std::string utf8;
    std::optional<std::wstring> wide;
  };
  // E2 opens a three-byte sequence that stops after two; C0 AF would spell U+002F in two bytes,
  // which UTF-8 forbids.
  const Utf8Case to_wide[] = {
      {"empty", "", L""s},
      {"two, three and four bytes", kUtf8, kWide},
      {"embedded NUL", "a\0b"s, L"a\0b"s},
      {"stray continuation byte", "a\x80", std::nullopt},
      {"truncated sequence", "\xE2\x82", std::nullopt},
      {"overlong slash", "\xC0\xAF", std::nullopt},
  };
  for (const Utf8Case& c : to_wide) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quorva::Utf8ToWide(c.utf8), c.wide);
  }
}

TEST(UtfConversionTest, LossyConversionsReplaceInvalidParts) {
  EXPECT_EQ(quorva::Utf8ToWideLossy(kUtf8), kWide);
  EXPECT_EQ(quorva::Utf8ToWideLossy("a\x80z"), L"a\xFFFDz");
  EXPECT_EQ(quorva::WideToUtf8Lossy(kWide), kUtf8);
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(quorva::WideToUtf8Lossy(L"a\xD800z"), "a\xEF\xBF\xBDz");
}

}  // namespace
