// The installer path rules, natively and in the Windows build, where the
// conversion is also compared with the system's own.

#include "update_policy/installer_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorva {

namespace {

using namespace std::string_literals;

// UTF-16 code units as hexadecimal, for readable failures on every platform.
std::string Units(const std::wstring& text) {
  std::string out;
  // Eight chars hold a separating space, up to six hex digits and the terminator. A UTF-16 unit
  // takes four digits, and the spare two let a whole code point such as 10FFFF show in full if one
  // ever sat in a single 32-bit wchar_t. Anything longer is cut by snprintf and does not overrun
  // the buffer.
  char unit[8];
  for (const wchar_t c : text) {
    // The space goes before each unit but the first, which is known by the still empty result, so
    // "C:" reads "0043 003A". The cast matches the argument to %X, which takes an unsigned int.
    std::snprintf(unit, sizeof(unit), "%s%04X", out.empty() ? "" : " ", static_cast<unsigned>(c));
    out += unit;
  }
  return out;
}

// Must stay above kConversions: that table's initializers use this string directly and through
// Fffd, and namespace-scope objects in one source file are initialized in the order of their
// definitions.
const std::wstring kFffd(1, static_cast<wchar_t>(0xFFFD));

// Gives the expected text for |count| separate malformed parts. The count is what the tables
// check: "\xC0\xAF" must give two units and "\xE2\x82" one. A count of zero gives an empty string.
std::wstring Fffd(int count) {
  std::wstring out;
  for (int i = 0; i < count; ++i) {
    out += kFffd;
  }
  return out;
}

// Builds the input for ConvertsEveryCodePoint by picking the sequence length from the range and
// then cutting the value into groups of six bits. U+20AC gives E2 82 AC: 2 from the top bits, then
// 02 and 2C with the continuation mark 80 added. Surrogates and values past U+10FFFF are not
// rejected, so the caller must leave them out.
std::string EncodeUtf8(uint32_t code_point) {
  if (code_point < 0x80) {
    // The braces make a string of one char, which matters for code point 0: the result has length
    // one and holds a NUL, and is not empty.
    return {static_cast<char>(code_point)};
  }
  if (code_point < 0x800) {
    return {static_cast<char>(0xC0 | (code_point >> 6)),
            static_cast<char>(0x80 | (code_point & 0x3F))};
  }
  if (code_point < 0x10000) {
    return {static_cast<char>(0xE0 | (code_point >> 12)),
            static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
            static_cast<char>(0x80 | (code_point & 0x3F))};
  }
  // U+1F600 has nothing above bit 17, so its lead byte is F0, and the three groups 1F, 18 and 00
  // become 9F, 98 and 80.
  return {static_cast<char>(0xF0 | (code_point >> 18)),
          static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)),
          static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)),
          static_cast<char>(0x80 | (code_point & 0x3F))};
}

// The expected side of ConvertsEveryCodePoint. Above U+FFFF it builds a surrogate pair whatever
// the width of wchar_t: U+1F600 less 10000 is F600, whose upper bits 3D give D83D and whose lower
// ten bits 200 give DE00. A single wide wchar_t here would not match what Utf8ToUtf16Replacing
// returns.
std::wstring EncodeUtf16(uint32_t code_point) {
  if (code_point < 0x10000) {
    return {static_cast<wchar_t>(code_point)};
  }
  return {static_cast<wchar_t>(0xD800 + ((code_point - 0x10000) >> 10)),
          static_cast<wchar_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF))};
}

#ifdef _WIN32
// Wine's ntdll.dll exports wine_get_version and the one in Windows does not, so finding the symbol
// tells them apart. The module is already loaded in a Windows process, so asking for its handle is
// enough.
bool RunsUnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::wstring SystemConversion(const std::string& utf8) {
  // With no output buffer the call returns the number of units needed. The explicit input length
  // keeps embedded NULs as characters and leaves a terminator out of the count. Flags of 0 ask for
  // replacement of malformed bytes, where MB_ERR_INVALID_CHARS would make the call fail.
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // The string must have its full size before the second call, which writes straight into its
  // storage. Empty input makes the call return 0, and the result is then an empty string.
  std::wstring utf16(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), utf16.data(), size);
  return utf16;
}
#endif

// One row of the conversion table. The texts are string objects and not plain pointers, so that a
// row can carry a NUL inside its text, given the s suffix on its literals.
struct ConversionCase {
  const char* name;
  std::string utf8;
  std::wstring utf16;
  // What Wine's MultiByteToWideChar(CP_UTF8, 0) gives instead, where it
  // differs.
  std::optional<std::wstring> wine;
};

// Surrogate pairs are written as two units, since wchar_t holds one character
// outside the BMP where it is 32 bits wide.
const ConversionCase kConversions[] = {
    {"ASCII", "C:\\Setup.exe", L"C:\\Setup.exe", {}},
    {"two, three and four bytes",
     "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     L"\x00E9\x20AC\xD83D\xDE00",
     {}},
    {"last before the surrogates, first after", "\xED\x9F\xBF\xEE\x80\x80", L"\xD7FF\xE000", {}},
    {"highest code point", "\xF4\x8F\xBF\xBF", L"\xDBFF\xDFFF", {}},
    {"a NUL is a character", "a\0b"s, L"a\0b"s, {}},
    {"stray continuation bytes",
     "\x80"
     "a\xBF",
     kFffd + L"a" + kFffd,
     {}},
    {"bytes F5 to FF",
     "\xF5\xF8\xFC\xFE\xFF"
     "a",
     Fffd(5) + L"a",
     {}},
    {"C0 and C1 leads", "\xC0\x80\xC1\xBF", Fffd(4), {}},
    {"overlong slash", "\xC0\xAF", Fffd(2), {}},
    // Past the lead byte, a byte outside the range that lead allows ends the
    // malformed part; Wine takes it along.
    {"overlong three bytes", "\xE0\x80\xAF", Fffd(3), Fffd(2)},
    {"overlong four bytes", "\xF0\x80\x80\xAF", Fffd(4), Fffd(3)},
    {"encoded high surrogate", "\xED\xA0\x80", Fffd(3), Fffd(2)},
    {"encoded low surrogate",
     "\xED\xBF\xBF"
     "a",
     Fffd(3) + L"a", Fffd(2) + L"a"},
    {"encoded surrogate pair", "\xED\xA0\xBD\xED\xB8\x80", Fffd(6), Fffd(4)},
    {"above U+10FFFF", "\xF4\x90\x80\x80", Fffd(4), Fffd(3)},
    {"cut short at the end", "a\xC3", L"a" + kFffd, {}},
    {"three bytes cut short at the end", "\xE2\x82", kFffd, {}},
    {"four bytes cut short at the end", "\xF0\x9F\x98", kFffd, {}},
    {"cut short before ASCII",
     "\xE2\x82"
     "a.exe",
     kFffd + L"a.exe",
     {}},
    {"cut short before another sequence", "\xF0\x9F\xE2\x82\xAC", kFffd + L"\x20AC", {}},
    {"a lead byte then ASCII",
     "\xE2"
     "ab.exe",
     kFffd + L"ab.exe",
     {}},
    // Where the input ends before the length the lead byte announces, Wine
    // replaces everything up to the end by one U+FFFD, ASCII included.
    {"a lead byte then ASCII up to the end",
     "C:\\a.exe\xF1"
     "ab",
     L"C:\\a.exe" + kFffd + L"ab", L"C:\\a.exe" + kFffd},
};

// In the Windows build, the system's conversion is compared as well: the same
// on Windows, and under Wine as the table records.
TEST(InstallerPathTest, ConvertsUtf8ReplacingEachMalformedPart) {
#ifdef _WIN32
  const bool wine = RunsUnderWine();
#endif
  for (const ConversionCase& c : kConversions) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Units(Utf8ToUtf16Replacing(c.utf8)), Units(c.utf16));
#ifdef _WIN32
    // A row without a Wine value expects the system to agree with Utf8ToUtf16Replacing under Wine
    // as well, so a change in Wine's behaviour shows up as a failure in either kind of row.
    const std::wstring& system = wine && c.wine.has_value() ? *c.wine : c.utf16;
    EXPECT_EQ(Units(SystemConversion(c.utf8)), Units(system)) << "the system's conversion";
#endif
  }
}

TEST(InstallerPathTest, ThePathArgumentIsConvertedUpToItsFirstNul) {
  struct Case {
    const char* name;
    std::string argument;
    std::wstring path;
  };
  // Rows with a NUL need the s suffix: without it the string would end at the NUL, and the text
  // behind it would never reach the function. In the row with E2 82 before the NUL, the cut comes
  // first, so the two bytes are a sequence broken off at the end and make one U+FFFD.
  const Case cases[] = {
      {"no NUL", "C:\\Z\xC3\xBCge\\Setup.exe", L"C:\\Z\x00FCge\\Setup.exe"},
      {"cut after .exe", "C:\\a.exe\0.txt"s, L"C:\\a.exe"},
      {"cut before .exe", "C:\\a.txt\0.exe"s, L"C:\\a.txt"},
      {"only a NUL then .exe", "\0.exe"s, L""},
      {"a sequence cut short by the NUL", "C:\\a\xE2\x82\0.exe"s, L"C:\\a" + kFffd},
      {"malformed bytes", "C:\\a\x80.exe", L"C:\\a" + kFffd + L".exe"},
      {"empty", "", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Units(PathArgumentToUtf16(c.argument)), Units(c.path));
  }
}

// Every code point, encoded, converts to itself (and so does it with the
// system's conversion).
TEST(InstallerPathTest, ConvertsEveryCodePoint) {
  for (uint32_t code_point = 0; code_point <= 0x10FFFF; ++code_point) {
    // Surrogates have no valid UTF-8 form. EncodeUtf8 would turn D800 into ED A0 80, which
    // converts to three U+FFFD and not back to D800.
    if (code_point >= 0xD800 && code_point <= 0xDFFF) {
      continue;
    }
    const std::string utf8 = EncodeUtf8(code_point);
    const std::wstring utf16 = EncodeUtf16(code_point);
    // Compares the strings directly, without formatting more than a million of them through Units.
    // ASSERT ends the test at the first mismatch, where EXPECT could report one for each code
    // point.
    ASSERT_TRUE(Utf8ToUtf16Replacing(utf8) == utf16) << "U+" << std::hex << code_point;
#ifdef _WIN32
    // No allowance for Wine is needed here, since its differences in the table concern malformed
    // input and these sequences are valid.
    ASSERT_TRUE(SystemConversion(utf8) == utf16) << "U+" << std::hex << code_point;
#endif
  }
}

// What the channel opens: only a local absolute path ending in ".exe".
TEST(InstallerPathTest, OpensOnlyLocalAbsolutePathsEndingInExe) {
  // The two verdicts are kept apart so that a row shows which rule refuses a path. An installer
  // path has to pass both: "C:\Setup.msi" fails on the extension alone, and "Setup.exe" on its
  // form alone.
  struct Case {
    const char* name;
    std::wstring path;
    bool exe;
    bool local;
  };
  // 3 + 300 + 10 = 313 units, well past MAX_PATH. IsLocalAbsolutePath sets no upper length, so the
  // path passes; length matters later, in PlainFormIsUnambiguous.
  const std::wstring long_path = L"C:\\" + std::wstring(300, L'x') + L"\\Setup.exe";
  // Some rows fail for a less obvious reason. "C::\" already fails because its third unit is not a
  // separator, before the search for a further colon. Full-width letters and the full-width colon
  // fail because the comparisons know ASCII alone.
  const Case cases[] = {
      {"plain", L"C:\\Downloads\\QuorvaSetup.exe", true, true},
      {"lower-case drive letter", L"c:\\Setup.exe", true, true},
      {"forward slashes", L"C:/Downloads/QuorvaSetup.exe", true, true},
      {"mixed separators", L"C:\\Downloads/QuorvaSetup.exe", true, true},
      {"upper-case extension", L"C:\\Setup.EXE", true, true},
      {"mixed-case extension", L"C:\\Setup.eXe", true, true},
      {"non-ASCII", L"C:\\Z\x00FCge\\\x5B89\x88C5 \xD83D\xDE00.exe", true, true},
      // Accepted here; the resolved path decides how it is started.
      {"trailing dot in a folder", L"C:\\Downloads.\\Setup.exe", true, true},
      {"device name", L"C:\\Downloads\\CON.exe", true, true},
      {"longer than MAX_PATH", long_path, true, true},

      {"UNC", L"\\\\server\\share\\Setup.exe", true, false},
      {"UNC with slashes", L"//server/share/Setup.exe", true, false},
      {"UNC with mixed separators", L"\\/server\\share\\Setup.exe", true, false},
      {"long-path prefix", L"\\\\?\\C:\\Downloads\\Setup.exe", true, false},
      {"long-path UNC", L"\\\\?\\UNC\\server\\share\\Setup.exe", true, false},
      {"device namespace", L"\\\\.\\C:\\Downloads\\Setup.exe", true, false},
      {"pipe", L"\\\\.\\pipe\\Setup.exe", true, false},
      {"object manager prefix", L"\\??\\C:\\Downloads\\Setup.exe", true, false},
      {"drive-relative", L"C:Setup.exe", true, false},
      {"drive-relative upwards", L"C:..\\Downloads\\Setup.exe", true, false},
      {"relative", L"Setup.exe", true, false},
      {"relative upwards", L"..\\Downloads\\Setup.exe", true, false},
      {"rooted without a drive", L"\\Downloads\\Setup.exe", true, false},
      {"rooted with a slash", L"/Downloads/Setup.exe", true, false},
      {"data stream of another file", L"C:\\Downloads\\readme.txt:Setup.exe", true, false},
      {"data stream named .exe", L"C:\\Downloads\\Setup.exe:stream.exe", true, false},
      {"second colon", L"C::\\Setup.exe", true, false},
      {"digit for a drive letter", L"1:\\Setup.exe", true, false},
      {"non-ASCII drive letter", L"\x00C4:\\Setup.exe", true, false},
      {"full-width colon", L"C\xFF1A\\Setup.exe", true, false},
      {"only the extension", L".exe", true, false},

      {"empty", L"", false, false},
      {"three letters", L"exe", false, false},
      {"other extension", L"C:\\Setup.msi", false, true},
      {"blank after .exe", L"C:\\Setup.exe ", false, true},
      {"dot after .exe", L"C:\\Setup.exe.", false, true},
      {".exe.txt", L"C:\\Setup.exe.txt", false, true},
      {"no dot", L"C:\\Setupexe", false, true},
      {"replacement character in the extension", L"C:\\Setup.ex" + kFffd, false, true},
      {"full-width letters", L"C:\\Setup.\xFF45\xFF58\xFF45", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HasExeExtension(c.path), c.exe);
    EXPECT_EQ(IsLocalAbsolutePath(c.path), c.local);
  }
}

// The installer is started by the path the system resolved for its open file:
// plain where that names the same file, else as resolved, and never when that
// is not a local drive path ending in ".exe".
TEST(InstallerPathTest, StartsByThePlainFormOnlyWhereItNamesTheSameFile) {
  struct Case {
    const char* name;
    std::wstring resolved;
    // "plain", "resolved" (as it is) or "refused".
    const char* start;
  };
  // The drive root takes 3 units and "\Setup.exe" 10, so 246 fillers make 259 in total. That is
  // the longest plain path accepted, as the limit of 260 counts the terminator. The "\\?\" prefix
  // added in the table is not part of this length.
  const std::wstring at_max_path = L"C:\\" + std::wstring(259 - 3 - 10, L'x') + L"\\Setup.exe";
  // One filler more gives 260 units, the first length for which the prefixed form is kept.
  const std::wstring over_max_path = L"C:\\" + std::wstring(260 - 3 - 10, L'x') + L"\\Setup.exe";
  // "nul .tar" counts as a device because the name is cut at its first dot and then loses its
  // trailing blank. "COMPUTER" is too long to be a port name, and "COMA" has no digit in fourth
  // place. "C:/Setup.exe" behind the prefix passes IsLocalAbsolutePath, and is refused by
  // InstallerStartPath's own test for a backslash.
  const Case cases[] = {
      {"plain", L"\\\\?\\C:\\Downloads\\Setup.exe", "plain"},
      {"non-ASCII, blanks and dots inside", L"\\\\?\\C:\\Z\x00FCge\\Set up.v2.exe", "plain"},
      {"short name", L"\\\\?\\C:\\PROGRA~1\\SETUP~1.EXE", "plain"},
      {"a name that merely starts like a device", L"\\\\?\\C:\\Downloads\\COMPUTER.exe", "plain"},
      {"COM followed by a letter", L"\\\\?\\C:\\COMA.exe", "plain"},
      {"259 characters", L"\\\\?\\" + at_max_path, "plain"},

      {"260 characters", L"\\\\?\\" + over_max_path, "resolved"},
      {"trailing dot in a folder", L"\\\\?\\C:\\Downloads.\\Setup.exe", "resolved"},
      {"trailing blank in a folder", L"\\\\?\\C:\\Downloads \\Setup.exe", "resolved"},
      {"dot-dot component", L"\\\\?\\C:\\a\\..\\Setup.exe", "resolved"},
      {"empty component", L"\\\\?\\C:\\a\\\\Setup.exe", "resolved"},
      {"slash inside a name", L"\\\\?\\C:\\a/b\\Setup.exe", "resolved"},
      {"CON", L"\\\\?\\C:\\Downloads\\CON.exe", "resolved"},
      {"nul with a blank and an extension", L"\\\\?\\C:\\nul .tar\\Setup.exe", "resolved"},
      {"com1 in lower case", L"\\\\?\\C:\\Downloads\\com1.exe", "resolved"},
      {"LPT with a superscript one", L"\\\\?\\C:\\Downloads\\LPT\x00B9.exe", "resolved"},
      {"CONOUT$", L"\\\\?\\C:\\CONOUT$\\Setup.exe", "resolved"},

      // A drive letter mapped to a network share resolves to this.
      {"UNC", L"\\\\?\\UNC\\server\\share\\Setup.exe", "refused"},
      {"UNC in lower case", L"\\\\?\\unc\\server\\share\\Setup.exe", "refused"},
      {"volume GUID", L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\Setup.exe", "refused"},
      {"device path", L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Setup.exe", "refused"},
      {"device namespace", L"\\\\.\\C:\\Downloads\\Setup.exe", "refused"},
      {"object manager prefix", L"\\??\\C:\\Downloads\\Setup.exe", "refused"},
      {"no prefix", L"C:\\Downloads\\Setup.exe", "refused"},
      {"drive-relative", L"\\\\?\\C:Setup.exe", "refused"},
      {"slash after the drive", L"\\\\?\\C:/Setup.exe", "refused"},
      {"data stream", L"\\\\?\\C:\\Setup.exe:stream.exe", "refused"},
      {"no longer .exe", L"\\\\?\\C:\\Downloads\\Setup.exec", "refused"},
      {"prefix alone", L"\\\\?\\", "refused"},
      {"empty", L"", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::wstring> start = InstallerStartPath(c.resolved);
    // A std::string, so that the comparisons below compare text and not the addresses of literals.
    const std::string expected = c.start;
    if (expected == "refused") {
      // value_or keeps the failure message valid: it is built when a start path was returned
      // against expectation, and then shows that path.
      EXPECT_FALSE(start.has_value()) << Units(start.value_or(L""));
    } else {
      // Has to be an ASSERT, because the lines below dereference the optional. A failure here ends
      // the whole test, so later rows do not run.
      ASSERT_TRUE(start.has_value());
      // substr(4) drops the four units of "\\?\", with which each accepted row begins.
      EXPECT_EQ(Units(*start), Units(expected == "plain" ? c.resolved.substr(4) : c.resolved));
      // The drive whose type decides whether it is started.
      EXPECT_EQ(DriveRootOf(*start), std::optional<std::wstring>(L"C:\\"));
    }
  }
}

TEST(InstallerPathTest, AnInstallerStartsInTheFolderThatHoldsIt) {
  struct Case {
    const char* name;
    std::wstring start;
    std::wstring folder;
  };
  // 303 units, so the folder by itself is too long for the plain form and must keep its prefix,
  // whatever the installer's name is.
  const std::wstring long_folder = L"C:\\" + std::wstring(300, L'x');
  // InstallerFolder judges the folder without the file name, so "\\?\C:\Downloads\CON.exe" gives
  // plain "C:\Downloads", while "Downloads." keeps the prefix because of its trailing dot. For a
  // file in the root the last separator is at index 2 and three units are kept, giving "C:\".
  // "C:Setup.exe" has no separator and gives an empty folder.
  const Case cases[] = {
      {"plain", L"C:\\Downloads\\Setup.exe", L"C:\\Downloads"},
      {"nested", L"D:\\a\\b c\\Setup.exe", L"D:\\a\\b c"},
      {"the drive's root keeps its separator", L"C:\\Setup.exe", L"C:\\"},
      {"long form, the name alone needing it", L"\\\\?\\C:\\Downloads\\CON.exe", L"C:\\Downloads"},
      {"long form at the root", L"\\\\?\\C:\\CON.exe", L"C:\\"},
      {"long form, the folder needing it", L"\\\\?\\C:\\Downloads.\\Setup.exe",
       L"\\\\?\\C:\\Downloads."},
      {"long form, too long for the plain form", L"\\\\?\\" + long_folder + L"\\Setup.exe",
       L"\\\\?\\" + long_folder},
      {"no folder", L"Setup.exe", L""},
      {"drive-relative", L"C:Setup.exe", L""},
      {"empty", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Units(InstallerFolder(c.start)), Units(c.folder));
  }
}

}  // namespace

}  // namespace quorva
