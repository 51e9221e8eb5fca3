// Message bytes as hexadecimal text.

#ifndef CHANNEL_CODEC_TOOLS_HEX_TEXT_H_
#define CHANNEL_CODEC_TOOLS_HEX_TEXT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace channel_codec_tool {

// Two lowercase digits per byte, no separators.
std::string FormatHex(const std::vector<uint8_t>& bytes);

// Reads pairs of hexadecimal digits (either case); spaces, tabs and line
// breaks anywhere are ignored. On bad input returns false and says why in
// |error|.
bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes, std::string* error);

}  // namespace channel_codec_tool

#endif  // CHANNEL_CODEC_TOOLS_HEX_TEXT_H_
