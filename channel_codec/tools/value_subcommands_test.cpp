/*
 * Runs the whole tool in-process through RunTool, with string streams in place of the standard
 * ones and the codec's log captured. The tests compare exit code, output, messages and codec
 * lines, and feed encoded output back into the decoder.
 */
#include "channel_codec/tools/value_subcommands.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"

namespace channel_codec_tool {
namespace {

struct ToolRun {
  int exit_code;
  std::string out;
  std::string err;          // the tool's own messages
  std::string codec_lines;  // the codec's diagnostic lines
};

ToolRun RunWith(const std::vector<std::string>& arguments, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  ToolStreams streams{in, out, err};
  // Capturing starts just before the run, and the text is copied into the result before the
  // capture ends with this scope.
  quorva_testing::ScopedLogCapture codec_lines;
  const int exit_code = RunTool(arguments, streams);
  return {exit_code, out.str(), err.str(), codec_lines.text()};
}

TEST(ValueSubcommandsTest, EncodesAndDecodes) {
  const ToolRun encoded = RunWith({"encode-value", R"({"list": [{"i32": 1}, {"str": "a"}]})"});
  EXPECT_EQ(encoded.exit_code, 0);
  // 0c is the list and 02 its count; 03 with 01000000 is the little-endian i32, and 07 01 61 the
  // one-byte string "a". That makes the 10 bytes the cursor reports below.
  EXPECT_EQ(encoded.out, "0c020301000000070161\n");
  EXPECT_EQ(encoded.err, "");

  const ToolRun decoded = RunWith({"decode-value", "0C 02 03 01 00 00 00\n07 01 61"});
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.out, "{\"list\":[{\"i32\":1},{\"str\":\"a\"}]}\ncursor 10\n");
  EXPECT_EQ(decoded.codec_lines, "");
}

TEST(ValueSubcommandsTest, ReadsOperandsFromStandardInput) {
  std::string big = R"({"u8": [)";
  for (int i = 0; i < 100000; ++i) big += (i ? ",7" : "7");
  big += "]}";
  const ToolRun encoded = RunWith({"encode-value", "-"}, big);
  ASSERT_EQ(encoded.exit_code, 0);
  // 08 is the u8 list and ff announces a four-byte size: a0860100 is 100000 in little-endian
  // order. The 6 header bytes take 12 digits, the elements 200000, and the line end one more
  // character.
  EXPECT_EQ(encoded.out.substr(0, 12), "08ffa0860100");
  EXPECT_EQ(encoded.out.size(), 12 + 2 * 100000 + 1);

  // The encoder's output goes back in with its line end, which the hex parser has to accept.
  const ToolRun decoded = RunWith({"decode-value", "-"}, encoded.out);
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_NE(decoded.out.find("\ncursor 100006\n"), std::string::npos);
}

TEST(ValueSubcommandsTest, DecodingShowsTheReadersCursorAndLines) {
  // The i32 elements are aligned to 4 bytes even when there are none, so the cursor moves from 2
  // to 4, past the two bytes given. That causes the codec line, but the exit code stays 0.
  const ToolRun decoded = RunWith({"decode-value", "09 00"});
  EXPECT_EQ(decoded.exit_code, 0);
  EXPECT_EQ(decoded.out, "{\"i32s\":[]}\ncursor 4\n");
  EXPECT_EQ(decoded.codec_lines, "Invalid read in StandardCodecByteStreamReader\n");

  const ToolRun not_utf8 = RunWith({"decode-value", "07 02 ff fe"});
  EXPECT_EQ(not_utf8.out, "{\"str_hex\":\"fffe\"}\ncursor 4\n");
}

TEST(ValueSubcommandsTest, BadInputIsExitCodeTwo) {
  struct Case {
    std::vector<std::string> arguments;
    std::string err_start;
  };
  // Only the start of each message is compared, which leaves the parser's own wording free to
  // change.
  const Case cases[] = {
      {{"encode-value", "{\"i32\": }"}, "channel-codec encode-value: bad JSON: "},
      {{"encode-value", "{\"i8\": 1}"}, "channel-codec encode-value: bad JSON: unknown kind"},
      {{"decode-value", "0x00"}, "channel-codec decode-value: bad hex: "},
      {{"decode-value", "abc"}, "channel-codec decode-value: bad hex: odd number"},
      {{"decode-value"}, "usage: channel-codec decode-value HEX"},
      {{"encode-value", "null", "null"}, "usage: channel-codec encode-value JSON"},
      {{"frobnicate"}, "channel-codec: unknown subcommand \"frobnicate\""},
      {{}, "usage: channel-codec"},
  };
  for (const Case& c : cases) {
    const ToolRun run = RunWith(c.arguments);
    EXPECT_EQ(run.exit_code, 2) << c.err_start;
    EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start);
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace channel_codec_tool
