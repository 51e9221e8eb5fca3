/*
 * Turns a command line into one subcommand run and its exit code. RunTool looks up the first
 * argument in kSubcommands and hands the rest to that row's run function, which comes back to the
 * helpers here to fetch operands and report bad input. The table also feeds the usage text, so a
 * new row makes a subcommand both reachable and listed.
 */
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "channel_codec/tools/subcommand.h"
#include "channel_codec/tools/method_subcommands.h"
#include "channel_codec/tools/value_subcommands.h"

namespace channel_codec_tool {
namespace {

// One row per subcommand, in the order the usage text lists them.
const Subcommand* const kSubcommands[] = {
    &kEncodeValue,   &kDecodeValue, &kEncodeCall,  &kDecodeCall,
    &kEncodeSuccess, &kEncodeError, &kDecodeReply,
};

void PrintUsage(std::ostream& stream) {
  stream << "usage: channel-codec SUBCOMMAND OPERANDS...\n"
            "Encodes and decodes method channel messages. An operand \"-\" is read from "
            "standard input.\n";
  for (const Subcommand* subcommand : kSubcommands) {
    stream << "  " << subcommand->name << ' ' << subcommand->operands << "\n      "
           << subcommand->description << '\n';
  }
}

}  // namespace

std::string ReadOperand(const std::string& operand, ToolStreams& streams) {
  if (operand != "-") {
    return operand;
  }
  // The text is kept byte for byte, final line break included: ParseHex and the JSON parser skip
  // it, but an error code or message keeps it. Reading runs to the end of the stream, so a second
  // "-" in the same run normally gets an empty string.
  return std::string(std::istreambuf_iterator<char>(streams.in), std::istreambuf_iterator<char>());
}

bool ExpectOperands(const Subcommand& subcommand, const std::vector<std::string>& arguments,
                    size_t count, ToolStreams& streams) {
  if (arguments.size() == count) {
    return true;
  }
  streams.err << "usage: channel-codec " << subcommand.name << ' ' << subcommand.operands << '\n';
  return false;
}

int ReportBadInput(const char* subcommand, const std::string& message, ToolStreams& streams) {
  streams.err << "channel-codec " << subcommand << ": " << message << '\n';
  return kExitBadInput;
}

int RunTool(const std::vector<std::string>& arguments, ToolStreams& streams) {
  if (arguments.empty()) {
    PrintUsage(streams.err);
    return kExitBadInput;
  }
  // Help that was asked for goes to the output stream with exit code 0; usage shown after a
  // mistake goes to the error stream with 2.
  if (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "help") {
    PrintUsage(streams.out);
    return kExitSuccess;
  }
  for (const Subcommand* subcommand : kSubcommands) {
    if (arguments[0] == subcommand->name) {
      return subcommand->run(std::vector<std::string>(arguments.begin() + 1, arguments.end()),
                             streams);
    }
  }
  streams.err << "channel-codec: unknown subcommand \"" << arguments[0] << "\"\n";
  PrintUsage(streams.err);
  return kExitBadInput;
}

}  // namespace channel_codec_tool
