/*
 * Tests the script parser and the JSON side of the event report through string inputs and expected
 * values. The parser tests go from whole command lines to the number, list and line-splitting
 * helpers; the report tests cover escaping, member order and hex output. None of them writes a
 * report, since they stop at FormatEvent and never call Report. Tables are used where many small
 * inputs share one check.
 */
#include "stand_ins/flutter_windows/script_command.h"

#include <gtest/gtest.h>

#include "stand_ins/flutter_windows/report_log.h"

namespace stand_in {
namespace {

using Kind = ScriptCommand::Kind;

TEST(ScriptCommandTest, ParsesEachCommand) {
  // Mixes outer blanks, a tab at the end, upper and lower case digits, and byte pairs with and
  // without a blank between them.
  ScriptCommand send = ParseScriptLine("  send com.quorva.ai/update 07 0f6C\t");
  EXPECT_EQ(send.kind, Kind::kSend);
  EXPECT_EQ(send.channel, "com.quorva.ai/update");
  EXPECT_EQ(send.bytes, (std::vector<uint8_t>{0x07, 0x0f, 0x6c}));

  // Leaving out the hex part is a valid empty message, not an error.
  ScriptCommand empty_send = ParseScriptLine("send some/channel");
  EXPECT_EQ(empty_send.kind, Kind::kSend);
  EXPECT_TRUE(empty_send.bytes.empty());

  // The two blanks before b must survive, while the trailing CR must go.
  ScriptCommand spawn = ParseScriptLine("spawn  \"C:\\Program Files\\x.exe\" -a  b\r");
  EXPECT_EQ(spawn.kind, Kind::kSpawn);
  EXPECT_EQ(spawn.command_line, "\"C:\\Program Files\\x.exe\" -a  b");

  // WPARAM at its 64-bit maximum and a negative LPARAM show that the two arguments go through
  // different parsers.
  ScriptCommand post = ParseScriptLine("post 0x001D 18446744073709551615 -1");
  EXPECT_EQ(post.kind, Kind::kPost);
  EXPECT_EQ(post.message, 0x1Du);
  EXPECT_EQ(post.wparam, UINT64_MAX);
  EXPECT_EQ(post.lparam, -1);

  // The hex form is a bit pattern, so all ones but the lowest bit reads as -2.
  ScriptCommand hex_lparam = ParseScriptLine("post 16 0 0xFFFFFFFFFFFFFFFE");
  EXPECT_EQ(hex_lparam.kind, Kind::kPost);
  EXPECT_EQ(hex_lparam.lparam, -2);

  ScriptCommand sleep = ParseScriptLine("sleep 250");
  EXPECT_EQ(sleep.kind, Kind::kSleep);
  EXPECT_EQ(sleep.milliseconds, 250u);

  EXPECT_EQ(ParseScriptLine("close").kind, Kind::kClose);

  // A path with a blank inside needs no quotes, because the rest of the line is the path.
  ScriptCommand await = ParseScriptLine("await  Z:\\tmp\\a b\\go.txt ");
  EXPECT_EQ(await.kind, Kind::kAwait);
  EXPECT_EQ(await.path, "Z:\\tmp\\a b\\go.txt");
}

TEST(ScriptCommandTest, SkipsBlankAndCommentLinesAndRejectsTheRest) {
  struct Case {
    const char* line;
    Kind kind;
  };
  // Many rows sit just past a limit: 0x100000000 is one above 32 bits, 9223372036854775808 one
  // above INT64_MAX, and 2147483648 one above the longest sleep.
  const Case cases[] = {
      {"", Kind::kSkip},
      {"   \t\r", Kind::kSkip},
      {"# send x 00", Kind::kSkip},
      {"  #close", Kind::kSkip},
      {"Close", Kind::kInvalid},  // verbs are lowercase
      {"close now", Kind::kInvalid},
      {"closed", Kind::kInvalid},
      {"send", Kind::kInvalid},
      {"send ch 0", Kind::kInvalid},    // odd digit count
      {"send ch 0g", Kind::kInvalid},   // not a hex digit
      {"send ch 0 1", Kind::kInvalid},  // blank inside a byte
      {"spawn", Kind::kInvalid},
      {"post 16 0", Kind::kInvalid},
      {"post 16 0 0 0", Kind::kInvalid},
      {"post 0x100000000 0 0", Kind::kInvalid},  // message ids are 32 bits
      {"post 16 -1 0", Kind::kInvalid},          // WPARAM is unsigned
      {"post 16 0 -0x1", Kind::kInvalid},
      {"post 16 0 9223372036854775808", Kind::kInvalid},
      {"post 0x 0 0", Kind::kInvalid},
      {"sleep", Kind::kInvalid},
      {"sleep -5", Kind::kInvalid},
      {"sleep 1.5", Kind::kInvalid},
      {"sleep 2147483648", Kind::kInvalid},
      {"wait 10", Kind::kInvalid},
      {"await", Kind::kInvalid},
      {"await  ", Kind::kInvalid},
  };
  for (const Case& c : cases) {
    // Prints the line on failure, since the table rows carry no names.
    EXPECT_EQ(ParseScriptLine(c.line).kind, c.kind) << '"' << c.line << '"';
  }
}

TEST(ScriptCommandTest, NumbersAndMessageIdLists) {
  EXPECT_EQ(ParseUnsigned("0x10", 0xFFFFFFFFu), 16u);
  EXPECT_EQ(ParseUnsigned("0XfF", 0xFFFFFFFFu), 255u);
  EXPECT_EQ(ParseUnsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
  // One above UINT64_MAX, so the overflow test on the last digit has to refuse it; the hex case
  // below does the same with a 17th digit.
  EXPECT_FALSE(ParseUnsigned("18446744073709551616", UINT64_MAX));
  EXPECT_FALSE(ParseUnsigned("0x10000000000000000", UINT64_MAX));
  EXPECT_FALSE(ParseUnsigned("+1", UINT64_MAX));
  EXPECT_FALSE(ParseUnsigned("", UINT64_MAX));
  // INT64_MIN has a magnitude one larger than INT64_MAX, and the next value down must fail.
  EXPECT_EQ(ParseSigned("-9223372036854775808"), INT64_MIN);
  EXPECT_FALSE(ParseSigned("-9223372036854775809"));
  EXPECT_FALSE(ParseSigned("-"));

  EXPECT_EQ(ParseMessageIdList("0x10, 5 ,0x001D"), (std::vector<uint32_t>{0x10, 5, 0x1D}));
  // The empty entry, the word and the bare 0x are dropped without losing the 8 after them.
  EXPECT_EQ(ParseMessageIdList("7,,junk,0x,8"), (std::vector<uint32_t>{7, 8}));
  EXPECT_TRUE(ParseMessageIdList("").empty());
}

TEST(ScriptCommandTest, SplitsLinesKeepingNumbering) {
  EXPECT_EQ(SplitScriptLines("\xEF\xBB\xBFsend a 00\r\n\r\nclose"),
            (std::vector<std::string>{"send a 00", "", "close"}));
  // A final LF ends the last line and does not start another.
  EXPECT_EQ(SplitScriptLines("close\n"), (std::vector<std::string>{"close"}));
  EXPECT_TRUE(SplitScriptLines("").empty());
}

TEST(ReportLogTest, EscapesJsonAndKeepsUtf8) {
  // Text is a std::string so that rows with an explicit length can hold a NUL byte, which a plain
  // literal would end at.
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"C:\\a \"b\"", "\"C:\\\\a \\\"b\\\"\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("nul\0in", 6), "\"nul\\u0000in\""},
      {"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80",
       "\"K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80\""},
      // Invalid sequences: a lone continuation byte, a truncated sequence, an
      // overlong '/', an encoded surrogate.
      {"a\x80z", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // Each rejected byte yields its own U+FFFD: the surrogate ED A0 80 gives three, because A0 and
  // 80 are then judged as lone continuation bytes.
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(ReportLogTest, FormatsEventsWithEventFirst) {
  EXPECT_EQ(FormatEvent("reload_fonts", ""), "{\"event\":\"reload_fonts\"}");
  JsonFields fields;
  // The int64_t is spelled out because a plain int would be ambiguous between the int64_t and bool
  // overloads. The null const char* must come out as JSON null, not as an empty string.
  fields.Add("channel", "a\"b")
      .Add("removed", true)
      .Add("argc", int64_t{-3})
      .Add("argv", static_cast<const char*>(nullptr))
      .AddInts("rect", {1, -2})
      .AddStrings("names", {"x", ""});
  EXPECT_EQ(FormatEvent("e", fields.text()),
            "{\"event\":\"e\",\"channel\":\"a\\\"b\",\"removed\":true,\"argc\":-3,"
            "\"argv\":null,\"rect\":[1,-2],\"names\":[\"x\",\"\"]}");
  // 0x00 checks that leading zeros are kept, two digits to a byte.
  const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(ToHex(bytes, 3), "00ab7f");
  // Null with size 0 must not be read.
  EXPECT_EQ(ToHex(nullptr, 0), "");
}

}  // namespace
}  // namespace stand_in
