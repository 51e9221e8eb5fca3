// The commands of a STAND_IN_EMBEDDING_SCRIPT file, one per line, and the
// number lists of STAND_IN_EMBEDDING_CONSUME.

#ifndef STAND_INS_FLUTTER_WINDOWS_SCRIPT_COMMAND_H_
#define STAND_INS_FLUTTER_WINDOWS_SCRIPT_COMMAND_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace stand_in {

struct ScriptCommand {
  enum class Kind {
    kSkip,     // blank line or # comment
    kInvalid,  // anything that is not a command below
    kSend,     // send CHANNEL [HEX]: deliver bytes on a channel
    kSpawn,    // spawn COMMAND-LINE: start a process
    kPost,     // post MESSAGE WPARAM LPARAM: post to the top-level window
    kSleep,    // sleep MS
    kClose,    // close: post WM_CLOSE to the top-level window
    kAwait,    // await PATH: go on once the file exists
  };
  Kind kind = Kind::kSkip;
  std::string channel;         // kSend
  std::vector<uint8_t> bytes;  // kSend
  std::string command_line;    // kSpawn, UTF-8
  std::string path;            // kAwait, UTF-8
  uint32_t message = 0;        // kPost
  uint64_t wparam = 0;         // kPost
  int64_t lparam = 0;          // kPost
  uint32_t milliseconds = 0;   // kSleep
};

// One line of a script (without its line end; a trailing CR is ignored).
ScriptCommand ParseScriptLine(const std::string& line);

// A whole script: its lines, split at LF, a leading UTF-8 byte order mark
// dropped.
std::vector<std::string> SplitScriptLines(const std::string& text);

// An unsigned number, decimal or 0x-hex, that must fit |max|.
std::optional<uint64_t> ParseUnsigned(const std::string& text, uint64_t max);

// A signed number: decimal with an optional minus sign, or 0x-hex taken as the
// two's-complement bit pattern of 64 bits.
std::optional<int64_t> ParseSigned(const std::string& text);

// The message ids of a comma-separated list (decimal or 0x-hex, blanks around
// entries allowed). Entries that are not such numbers are left out.
std::vector<uint32_t> ParseMessageIdList(const std::string& text);

// Bytes from hex digits; blanks between digit pairs are allowed. Null when a
// character is not a hex digit or the digit count is odd.
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text);

}  // namespace stand_in

#endif  // STAND_INS_FLUTTER_WINDOWS_SCRIPT_COMMAND_H_
