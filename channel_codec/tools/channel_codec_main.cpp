// channel-codec: encodes and decodes method channel messages in typed JSON
// and hex, for people who inspect or craft channel traffic.

#include <iostream>
#include <string>
#include <vector>

#include "channel_codec/tools/subcommand.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv + 1, argv + argc);
  channel_codec_tool::ToolStreams streams{std::cin, std::cout, std::cerr};
  const int exit_code = channel_codec_tool::RunTool(arguments, streams);
  std::cout.flush();
  return exit_code;
}
