// encode-value and decode-value.

#ifndef CHANNEL_CODEC_TOOLS_VALUE_SUBCOMMANDS_H_
#define CHANNEL_CODEC_TOOLS_VALUE_SUBCOMMANDS_H_

#include <string>
#include <vector>

#include "channel_codec/tools/subcommand.h"

namespace channel_codec_tool {

// encode-value JSON: prints the encoded bytes as lowercase hex.
int RunEncodeValue(const std::vector<std::string>& arguments, ToolStreams& streams);

// decode-value HEX: prints the value as one line of typed JSON and then
// "cursor N", the reader's final position.
int RunDecodeValue(const std::vector<std::string>& arguments, ToolStreams& streams);

extern const Subcommand kEncodeValue;
extern const Subcommand kDecodeValue;

}  // namespace channel_codec_tool

#endif  // CHANNEL_CODEC_TOOLS_VALUE_SUBCOMMANDS_H_
