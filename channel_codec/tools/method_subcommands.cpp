/*
 * Implements the subcommands that turn method calls and replies into hex and back. Each run
 * function checks its operand count, reads hex or JSON operands through ReadHexOperand or
 * ReadJsonOperand, calls the shared codec and prints one line. Decoding a reply goes through a
 * callback: the codec answers a ReplyToJson object, whose text is printed afterwards. Wrong usage
 * and unreadable operands end with kExitBadInput, while readable hex that holds no call or reply
 * ends with kExitNotDecodable.
 */
#include "channel_codec/tools/method_subcommands.h"

#include <memory>
#include <ostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "channel_codec/method_result.h"
#include "channel_codec/standard_method_codec.h"
#include "channel_codec/tools/hex_text.h"
#include "channel_codec/tools/value_json.h"

namespace channel_codec_tool {

// A const object at namespace scope is normally private to its source file. The extern
// declarations in the header give these external linkage, which the table in
// channel_codec_tool.cpp needs to take their addresses.
const Subcommand kEncodeCall = {"encode-call", "METHOD JSON",
                                "encode a method call with typed-JSON arguments; prints hex",
                                RunEncodeCall};
const Subcommand kDecodeCall = {
    "decode-call", "HEX",
    "decode a method call; prints {\"method\":...,\"args\":...}, exits 1 when it is none",
    RunDecodeCall};
const Subcommand kEncodeSuccess = {"encode-success", "[JSON]",
                                   "encode a success reply, with or without a value; prints hex",
                                   RunEncodeSuccess};
const Subcommand kEncodeError = {"encode-error", "CODE MESSAGE [JSON]",
                                 "encode an error reply, JSON giving the details; prints hex",
                                 RunEncodeError};
const Subcommand kDecodeReply = {"decode-reply", "HEX",
                                 "decode a reply; prints {\"success\":...}, {\"error\":{...}} or "
                                 "{\"not_implemented\":true}, exits 1 when it is none",
                                 RunDecodeReply};

namespace {

const flutter::StandardMethodCodec& Codec() { return flutter::StandardMethodCodec::GetInstance(); }

// Like ExpectOperands, but for subcommands with an optional last operand; both bounds are
// inclusive, so 2 and 3 accept two or three operands.
bool ExpectOperandRange(const Subcommand& subcommand, const std::vector<std::string>& arguments,
                        size_t least, size_t most, ToolStreams& streams) {
  if (arguments.size() >= least && arguments.size() <= most) {
    return true;
  }
  streams.err << "usage: channel-codec " << subcommand.name << ' ' << subcommand.operands << '\n';
  return false;
}

// |exit_code| is written only on failure, after the error has been reported, so the caller just
// returns it. ReadJsonOperand follows the same contract.
bool ReadHexOperand(const Subcommand& subcommand, const std::string& operand,
                    std::vector<uint8_t>* bytes, ToolStreams& streams, int* exit_code) {
  std::string error;
  if (!ParseHex(ReadOperand(operand, streams), bytes, &error)) {
    *exit_code = ReportBadInput(subcommand.name, "bad hex: " + error, streams);
    return false;
  }
  return true;
}

bool ReadJsonOperand(const Subcommand& subcommand, const std::string& operand,
                     flutter::EncodableValue* value, ToolStreams& streams, int* exit_code) {
  std::string error;
  if (!ParseTypedJson(ReadOperand(operand, streams), value, &error)) {
    *exit_code = ReportBadInput(subcommand.name, "bad JSON: " + error, streams);
    return false;
  }
  return true;
}

// A name or text as a plain JSON string when it is UTF-8, else typed JSON.
std::string FormatText(const std::string& text) {
  if (IsValidUtf8(text)) {
    // dump() throws on invalid UTF-8 by default, hence the check before it. A text holding the
    // single byte ff comes out as {"str_hex":"ff"} instead, an object that cannot be mistaken for
    // a plain string.
    return nlohmann::json(text).dump();
  }
  return FormatTypedJson(flutter::EncodableValue(text));
}

// Receives a decoded reply and keeps it as the JSON to print.
class ReplyToJson : public flutter::MethodResult {
 public:
  // The finished JSON object, set by whichever override the codec calls and empty until then.
  std::string text;

 protected:
  void SuccessInternal(const flutter::EncodableValue* result) override {
    // A missing result and a result holding a null value both print {"success":null}.
    text = "{\"success\":" + (result ? FormatTypedJson(*result) : std::string("null")) + "}";
  }
  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const flutter::EncodableValue* error_details) override {
    // Every piece is JSON text already, quoted and escaped by FormatText or FormatTypedJson, so
    // joining the pieces gives a valid object.
    text = "{\"error\":{\"code\":" + FormatText(error_code) +
           ",\"message\":" + FormatText(error_message) + ",\"details\":" +
           (error_details ? FormatTypedJson(*error_details) : std::string("null")) + "}}";
  }
  void NotImplementedInternal() override { text = "{\"not_implemented\":true}"; }
};

}  // namespace

int RunEncodeCall(const std::vector<std::string>& arguments, ToolStreams& streams) {
  if (!ExpectOperands(kEncodeCall, arguments, 2, streams)) {
    return kExitBadInput;
  }
  // On the heap because the call takes ownership of its arguments; it is filled through
  // value.get() first and must not be used after the move below.
  auto value = std::make_unique<flutter::EncodableValue>();
  int exit_code = kExitSuccess;
  if (!ReadJsonOperand(kEncodeCall, arguments[1], value.get(), streams, &exit_code)) {
    return exit_code;
  }
  const flutter::MethodCall call(arguments[0], std::move(value));
  streams.out << FormatHex(*Codec().EncodeMethodCall(call)) << '\n';
  return kExitSuccess;
}

int RunDecodeCall(const std::vector<std::string>& arguments, ToolStreams& streams) {
  if (!ExpectOperands(kDecodeCall, arguments, 1, streams)) {
    return kExitBadInput;
  }
  std::vector<uint8_t> bytes;
  int exit_code = kExitSuccess;
  if (!ReadHexOperand(kDecodeCall, arguments[0], &bytes, streams, &exit_code)) {
    return exit_code;
  }
  // The codec reports why on standard error.
  std::unique_ptr<flutter::MethodCall> call = Codec().DecodeMethodCall(bytes);
  // The hex was readable but the bytes are no call, so the exit code is 1 rather than the 2 of bad
  // input.
  if (!call) {
    return kExitNotDecodable;
  }
  streams.out << "{\"method\":" << FormatText(call->method_name())
              << ",\"args\":" << FormatTypedJson(*call->arguments()) << "}\n";
  return kExitSuccess;
}

int RunEncodeSuccess(const std::vector<std::string>& arguments, ToolStreams& streams) {
  if (!ExpectOperandRange(kEncodeSuccess, arguments, 0, 1, streams)) {
    return kExitBadInput;
  }
  // Leaving the operand out is kept apart from giving JSON null: here the codec gets no value at
  // all, below it gets a pointer to a null value.
  if (arguments.empty()) {
    streams.out << FormatHex(*Codec().EncodeSuccessEnvelope()) << '\n';
    return kExitSuccess;
  }
  flutter::EncodableValue value;
  int exit_code = kExitSuccess;
  if (!ReadJsonOperand(kEncodeSuccess, arguments[0], &value, streams, &exit_code)) {
    return exit_code;
  }
  streams.out << FormatHex(*Codec().EncodeSuccessEnvelope(&value)) << '\n';
  return kExitSuccess;
}

int RunEncodeError(const std::vector<std::string>& arguments, ToolStreams& streams) {
  if (!ExpectOperandRange(kEncodeError, arguments, 2, 3, streams)) {
    return kExitBadInput;
  }
  flutter::EncodableValue details;
  // The details are read before the code and the message. This order decides which operand
  // receives standard input if several are "-", and it means bad JSON is reported before anything
  // is encoded.
  if (arguments.size() == 3) {
    int exit_code = kExitSuccess;
    if (!ReadJsonOperand(kEncodeError, arguments[2], &details, streams, &exit_code)) {
      return exit_code;
    }
  }
  const std::string code = ReadOperand(arguments[0], streams);
  const std::string message = ReadOperand(arguments[1], streams);
  streams.out << FormatHex(*Codec().EncodeErrorEnvelope(code, message,
                                                        arguments.size() == 3 ? &details : nullptr))
              << '\n';
  return kExitSuccess;
}

int RunDecodeReply(const std::vector<std::string>& arguments, ToolStreams& streams) {
  if (!ExpectOperands(kDecodeReply, arguments, 1, streams)) {
    return kExitBadInput;
  }
  std::vector<uint8_t> bytes;
  int exit_code = kExitSuccess;
  if (!ReadHexOperand(kDecodeReply, arguments[0], &bytes, streams, &exit_code)) {
    return exit_code;
  }
  ReplyToJson reply;
  // Zero bytes are how a channel says that nobody implements the method. There is no envelope byte
  // to decode, so this case is settled before the codec is asked.
  if (bytes.empty()) {
    reply.NotImplemented();
  } else if (!Codec().DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(), &reply)) {
    streams.err << "channel-codec " << kDecodeReply.name
                << ": not a reply envelope (unknown envelope byte, or an error whose code is "
                   "not a string or whose message is neither a string nor null)\n";
    return kExitNotDecodable;
  }
  streams.out << reply.text << '\n';
  return kExitSuccess;
}

}  // namespace channel_codec_tool
