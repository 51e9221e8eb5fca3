/*
 * Converts between typed JSON and the standard codec's bytes written as hex, one direction per
 * subcommand. Both functions check the operand count, read the operand, parse it into memory and
 * only then write the result, so refused input leaves the output stream empty.
 */
#include "channel_codec/tools/value_subcommands.h"

#include <cstdint>
#include <ostream>

#include "channel_codec/byte_stream_reader.h"
#include "channel_codec/byte_stream_writer.h"
#include "channel_codec/standard_codec_serializer.h"
#include "channel_codec/tools/hex_text.h"
#include "channel_codec/tools/value_json.h"

namespace channel_codec_tool {

// The header's extern declarations give these constants external linkage; a const at namespace
// scope would otherwise be local to this file.
const Subcommand kEncodeValue = {"encode-value", "JSON",
                                 "encode a typed-JSON value; prints lowercase hex", RunEncodeValue};
const Subcommand kDecodeValue = {"decode-value", "HEX",
                                 "decode one value; prints it as typed JSON, then \"cursor N\"",
                                 RunDecodeValue};

int RunEncodeValue(const std::vector<std::string>& arguments, ToolStreams& streams) {
  if (!ExpectOperands(kEncodeValue, arguments, 1, streams)) {
    return kExitBadInput;
  }
  flutter::EncodableValue value;
  std::string error;
  if (!ParseTypedJson(ReadOperand(arguments[0], streams), &value, &error)) {
    return ReportBadInput(kEncodeValue.name, "bad JSON: " + error, streams);
  }
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  // Typed JSON cannot express a custom value, so none reaches the writer here.
  flutter::StandardCodecSerializer::GetInstance().WriteValue(value, &writer);
  streams.out << FormatHex(bytes) << '\n';
  return kExitSuccess;
}

int RunDecodeValue(const std::vector<std::string>& arguments, ToolStreams& streams) {
  if (!ExpectOperands(kDecodeValue, arguments, 1, streams)) {
    return kExitBadInput;
  }
  std::vector<uint8_t> bytes;
  std::string error;
  if (!ParseHex(ReadOperand(arguments[0], streams), &bytes, &error)) {
    return ReportBadInput(kDecodeValue.name, "bad hex: " + error, streams);
  }
  flutter::ByteBufferStreamReader reader(bytes.data(), bytes.size());
  // Only bad hex makes this subcommand fail here. For malformed value bytes it prints what the
  // reader returned and still reports success, and the cursor helps to show where reading ended.
  const flutter::EncodableValue value =
      flutter::StandardCodecSerializer::GetInstance().ReadValue(&reader);
  streams.out << FormatTypedJson(value) << '\n' << "cursor " << reader.position() << '\n';
  return kExitSuccess;
}

}  // namespace channel_codec_tool
