// encode-call, decode-call, encode-success, encode-error and decode-reply:
// method calls and reply envelopes of the standard method codec.

#ifndef CHANNEL_CODEC_TOOLS_METHOD_SUBCOMMANDS_H_
#define CHANNEL_CODEC_TOOLS_METHOD_SUBCOMMANDS_H_

#include <string>
#include <vector>

#include "channel_codec/tools/subcommand.h"

namespace channel_codec_tool {

// Exit code of decode-call and decode-reply when the bytes are no call or no
// reply envelope.
constexpr int kExitNotDecodable = 1;

// encode-call METHOD JSON: prints the call's bytes as lowercase hex.
int RunEncodeCall(const std::vector<std::string>& arguments, ToolStreams& streams);

// decode-call HEX: prints {"method":...,"args":...} (arguments as typed
// JSON), or exits with kExitNotDecodable when the bytes hold no call.
int RunDecodeCall(const std::vector<std::string>& arguments, ToolStreams& streams);

// encode-success [JSON]: prints the success envelope's bytes; without JSON
// the envelope holds no value.
int RunEncodeSuccess(const std::vector<std::string>& arguments, ToolStreams& streams);

// encode-error CODE MESSAGE [JSON]: prints the error envelope's bytes; JSON
// gives the details.
int RunEncodeError(const std::vector<std::string>& arguments, ToolStreams& streams);

// decode-reply HEX: prints {"success":value}, {"error":{"code":...,
// "message":...,"details":...}} or, for zero bytes, {"not_implemented":true};
// exits with kExitNotDecodable when the envelope is refused.
int RunDecodeReply(const std::vector<std::string>& arguments, ToolStreams& streams);

extern const Subcommand kEncodeCall;
extern const Subcommand kDecodeCall;
extern const Subcommand kEncodeSuccess;
extern const Subcommand kEncodeError;
extern const Subcommand kDecodeReply;

}  // namespace channel_codec_tool

#endif  // CHANNEL_CODEC_TOOLS_METHOD_SUBCOMMANDS_H_
