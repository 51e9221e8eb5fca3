/*
 * Checks the conversion between typed JSON and EncodableValue in both directions, the messages for
 * refused input, the nesting limit and the UTF-8 check. Apart from the NaN test, each test is
 * built around a table of inputs and expected results. The loops over the rows use EXPECT, so one
 * failing row does not hide the later ones, and a failure shows the row's input, cut short where
 * it can be huge. Two helpers build nested text, counting levels of lists or maps rather than JSON
 * brackets.
 */
#include "channel_codec/tools/value_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace channel_codec_tool {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// A failed parse is recorded with its text and error but does not stop the test; the caller then
// goes on with whatever the value holds.
EncodableValue Parse(const std::string& text) {
  EncodableValue value;
  std::string error;
  EXPECT_TRUE(ParseTypedJson(text, &value, &error)) << text << ": " << error;
  return value;
}

// Typed JSON as the tool prints it, and the value it stands for.
TEST(ValueJsonTest, ConvertsEveryKindBothWays) {
  struct Case {
    std::string json;
    EncodableValue value;
  };
  // Each text must be exactly what the formatter prints, without spaces, because it is also
  // compared as output. The map is built in the order "b", 5, "a" but is expected as 5, "a", "b",
  // which is key order. The value for ff00c3 gives its length, 3, since a plain literal would end
  // at the zero byte. 0.1f must print as 0.1, not as 0.10000000149011612, the double it widens to.
  const Case cases[] = {
      {"null", EncodableValue()},
      {"true", EncodableValue(true)},
      {"false", EncodableValue(false)},
      {R"({"i32":-2147483648})", EncodableValue(std::numeric_limits<int32_t>::min())},
      {R"({"i64":9223372036854775807})", EncodableValue(std::numeric_limits<int64_t>::max())},
      {R"({"f64":1.5})", EncodableValue(1.5)},
      {R"({"f64":-0.0})", EncodableValue(-0.0)},
      {R"({"f64":"inf"})", EncodableValue(std::numeric_limits<double>::infinity())},
      {R"({"f64":"-inf"})", EncodableValue(-std::numeric_limits<double>::infinity())},
      {"{\"str\":\"a\\\"b\xc3\xa9\"}", EncodableValue("a\"b\xc3\xa9")},
      {R"({"str_hex":"ff00c3"})", EncodableValue(std::string("\xff\x00\xc3", 3))},
      {R"({"str_hex":"eda080"})", EncodableValue("\xed\xa0\x80")},  // a surrogate
      {R"({"u8":[0,255]})", EncodableValue(std::vector<uint8_t>{0, 255})},
      {R"({"i32s":[-1,2]})", EncodableValue(std::vector<int32_t>{-1, 2})},
      {R"({"i64s":[]})", EncodableValue(std::vector<int64_t>{})},
      {R"({"f64s":[0.1,"-inf"]})",
       EncodableValue(std::vector<double>{0.1, -std::numeric_limits<double>::infinity()})},
      {R"({"f32s":[0.1,-2.5]})", EncodableValue(std::vector<float>{0.1f, -2.5f})},
      {R"({"list":[null,{"i32":1},{"list":[]}]})",
       EncodableValue(EncodableList{EncodableValue(), EncodableValue(int32_t{1}),
                                    EncodableValue(EncodableList{})})},
      {R"({"map":[[{"i32":5},null],[{"str":"a"},true],[{"str":"b"},false]]})",
       EncodableValue(EncodableMap{{EncodableValue("b"), EncodableValue(false)},
                                   {EncodableValue(int32_t{5}), EncodableValue()},
                                   {EncodableValue("a"), EncodableValue(true)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const EncodableValue parsed = Parse(c.json);
    EXPECT_EQ(parsed, c.value);
    // The index tells which alternative is held, so an i32 that came back as an i64 would show
    // here.
    EXPECT_EQ(parsed.index(), c.value.index());
    // Only the text pins the sign of -0.0, which compares equal to 0.0 as a double.
    EXPECT_EQ(FormatTypedJson(c.value), c.json);
  }
}

TEST(ValueJsonTest, NaNAndLooseInput) {
  // NaN is unequal to itself, so it cannot be a row of the table above, whose values are compared
  // with EXPECT_EQ.
  const EncodableValue nan = Parse(R"({"f64": "nan"})");
  EXPECT_TRUE(std::isnan(std::get<double>(nan)));
  EXPECT_EQ(FormatTypedJson(nan), R"({"f64":"nan"})");
  // Integers may stand for floats; white space is free.
  EXPECT_EQ(Parse(" {\"f64s\" : [1, -2]}\n"), EncodableValue(std::vector<double>{1.0, -2.0}));
  EXPECT_EQ(FormatTypedJson(EncodableValue(flutter::CustomEncodableValue(1))),
            R"({"custom":null})");
}

TEST(ValueJsonTest, RejectsBadInputSayingWhere) {
  struct Case {
    std::string json;
    std::string error_part;
  };
  // In a path, $ is the root, a name steps into that kind and [n] counts from 0; under a map the
  // second index is 0 for the key and 1 for the value. So $.map[0][0].list[1].i32 is the i32 in
  // the second list element of the first entry's key. 2147483648 and 9223372036854775808 are each
  // one above the largest value of their kind. For a duplicate key the path names the later entry.
  const Case cases[] = {
      {R"({"i32": 1)", "parse error"},
      {R"({"i32": 2147483648})", "$.i32"},
      {R"({"i32": 1.5})", "$.i32"},
      {R"({"i64": 9223372036854775808})", "$.i64"},
      {R"({"u8": [1, 256]})", "$.u8[1]"},
      {R"({"f64": "NaN"})", "$.f64"},
      {R"({"str": 5})", "$.str"},
      {R"({"str_hex": "abc"})", "odd number"},
      {R"({"list": [null, {"i16": 1}]})", "unknown kind \"i16\" at $.list[1]"},
      {R"({"map": [[null]]})", "$.map[0]"},
      {R"({"map": [[null, true], [null, false]]})", "duplicate key at $.map[1]"},
      {R"({"map": [[{"list": [null, {"i32": 1.5}]}, null]]})", "range at $.map[0][0].list[1].i32"},
      {R"({"list": [true, {"map": [[null, {"f64s": [1, "x"]}]]}]})",
       "at $.list[1].map[0][1].f64s[1]"},
      {R"({"list": [{"map": [[1, 2, 3]]}]})", "expected [key, value] at $.list[0].map[0]"},
      {R"({"i32": 1, "i64": 2})", "at $"},
      {R"(5)", "at $"},
      {R"("text")", "at $"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    EncodableValue value;
    std::string error;
    EXPECT_FALSE(ParseTypedJson(c.json, &value, &error));
    // The expected part may stand anywhere in the message, so "at $" matches a longer path too.
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
  }
}

// NestedLists(2) gives {"list":[{"list":[null]}]}: each level adds two JSON levels, an object and
// an array.
std::string NestedLists(int levels, const std::string& innermost = "null") {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"list":[)";
  text += innermost;
  for (int i = 0; i < levels; ++i) text += "]}";
  return text;
}

// Nests through the keys, with null as each entry's value: NestedMaps(1, "null") gives
// {"map":[[null,null]]}. Each level adds three JSON levels, so 128 maps are 384 deep as JSON.
std::string NestedMaps(int levels, const std::string& innermost) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += R"({"map":[[)";
  text += innermost;
  for (int i = 0; i < levels; ++i) text += ",null]]}";
  return text;
}

// Lists and maps nest as deeply as a reader accepts and no deeper, whatever
// the JSON around them; deeper text is refused before it is parsed.
TEST(ValueJsonTest, NestingStopsAtTheReadersLimit) {
  const std::string kTooDeep = "more than 128 levels of nested lists and maps";
  struct Case {
    std::string json;
    bool accepted;
    std::string error_part;
  };
  // Lists and maps share one count: 127 maps around one list make 128 and pass. Typed arrays such
  // as f64s add no level, so they may sit inside the 128th. The row of opening braces is not even
  // valid JSON, yet the depth message is expected instead of a parse error.
  const Case cases[] = {
      {NestedLists(128), true, ""},
      {NestedMaps(128, R"({"f64s":[1]})"), true, ""},
      {NestedMaps(127, NestedLists(1, R"({"u8":[1]})")), true, ""},
      {NestedLists(129), false, kTooDeep + " (the most a reader accepts) at $.list[0].list[0]"},
      {NestedMaps(129, "null"), false, kTooDeep},
      {NestedLists(1000), false, kTooDeep},
      // Arrays and strings are not lists.
      {R"({"str":")" + std::string(100000, '[') + R"("})", true, ""},
      {"[" + std::string(1000000, '[') + std::string(1000000, ']') + "]", false, kTooDeep},
      {std::string(1000000, '{'), false, kTooDeep},
  };
  for (const Case& c : cases) {
    // Some rows run to two million characters, so the trace and the messages are cut.
    SCOPED_TRACE(c.json.substr(0, 60));
    EncodableValue value;
    std::string error;
    EXPECT_EQ(ParseTypedJson(c.json, &value, &error), c.accepted) << error.substr(0, 200);
    // Accepted rows have an empty error part, which find locates at 0, so this check passes for
    // them.
    EXPECT_NE(error.find(c.error_part), std::string::npos) << error.substr(0, 200);
  }

  // Parsed JSON handed over directly meets the same limit.
  EncodableValue value;
  std::string error;
  // These calls bypass ParseTypedJson, so a depth check on the text alone would not be enough.
  EXPECT_TRUE(ValueFromTypedJson(nlohmann::json::parse(NestedLists(128)), &value, &error));
  EXPECT_FALSE(ValueFromTypedJson(nlohmann::json::parse(NestedLists(129)), &value, &error));
  EXPECT_NE(error.find(kTooDeep), std::string::npos);
}

TEST(ValueJsonTest, Utf8Validation) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // The rows sit close to the limits: c0 af and e0 80 af would both decode to 2f, ed a0 80 to
  // U+D800, the first surrogate, and f4 90 80 80 to U+110000. U+FFFF, as ef bf bf, is valid.
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xc3\xa9", true},
      {"\xf0\x9f\x98\x80", true},
      {"\xef\xbf\xbf", true},
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xc3", false},              // cut short
      {"\x80", false},              // stray continuation
      {"\xe2\x28\xa1", false},      // bad continuation
  };
  for (const Case& c : cases) {
    // PrintToString escapes the bytes, which keeps the message readable for malformed text.
    EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace channel_codec_tool
