// The subcommands of the channel-codec tool. Each subcommand is one row of
// the table in channel_codec_tool.cpp.

#ifndef CHANNEL_CODEC_TOOLS_SUBCOMMAND_H_
#define CHANNEL_CODEC_TOOLS_SUBCOMMAND_H_

#include <iosfwd>
#include <string>
#include <vector>

namespace channel_codec_tool {

// Exit codes.
constexpr int kExitSuccess = 0;
constexpr int kExitBadInput = 2;

// Where a subcommand reads operands given as "-" and writes its results and
// its own error messages. (Diagnostic lines of the codec itself go to the
// process's standard error.)
struct ToolStreams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
};

struct Subcommand {
  const char* name;
  // The operands, as shown in the usage text, e.g. "JSON".
  const char* operands;
  const char* description;
  // |arguments| are the operands after the subcommand's name.
  int (*run)(const std::vector<std::string>& arguments, ToolStreams& streams);
};

// The text of an operand: the operand itself, or all of standard input when
// it is "-".
std::string ReadOperand(const std::string& operand, ToolStreams& streams);

// Checks the number of operands; on a mismatch reports the usage of
// |subcommand| and returns false.
bool ExpectOperands(const Subcommand& subcommand, const std::vector<std::string>& arguments,
                    size_t count, ToolStreams& streams);

// Reports "channel-codec <subcommand>: <message>" on the error stream and
// returns kExitBadInput.
int ReportBadInput(const char* subcommand, const std::string& message, ToolStreams& streams);

// Runs the tool: arguments[0] is the subcommand's name.
int RunTool(const std::vector<std::string>& arguments, ToolStreams& streams);

}  // namespace channel_codec_tool

#endif  // CHANNEL_CODEC_TOOLS_SUBCOMMAND_H_
