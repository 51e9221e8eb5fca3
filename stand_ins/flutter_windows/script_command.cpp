/*
 * Turns script text into ScriptCommand values and parses the numbers, id lists and hex bytes they
 * use. SplitScriptLines cuts the text into lines, and ParseScriptLine trims one line, takes off
 * its verb and parses the rest according to that verb. Number and byte parsers report bad input as
 * an empty optional, which ParseScriptLine turns into a kInvalid command. The functions share no
 * state, so lines can be parsed in any order.
 */
#include "stand_ins/flutter_windows/script_command.h"

#include <limits>

namespace stand_in {
namespace {

// LF is not a blank here; SplitScriptLines has already removed it from script lines.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Splits off the first blank-separated word; |rest| keeps the remainder,
// trimmed.
std::string FirstWord(const std::string& text, std::string* rest) {
  // Expects text without leading blanks: with one, the word comes back empty.
  size_t end = 0;
  while (end < text.size() && !IsBlank(text[end])) ++end;
  *rest = Trim(text.substr(end));
  return text.substr(0, end);
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string rest = Trim(text);
  // Ends because rest is trimmed at every step, so each FirstWord call takes at least one
  // character.
  while (!rest.empty()) {
    std::string remainder;
    words.push_back(FirstWord(rest, &remainder));
    rest = remainder;
  }
  return words;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A fresh command, so that no half-filled fields leave with a rejected line.
ScriptCommand Invalid() {
  ScriptCommand command;
  command.kind = ScriptCommand::Kind::kInvalid;
  return command;
}

}  // namespace

std::optional<uint64_t> ParseUnsigned(const std::string& text, uint64_t max) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  // A bare 0x is too short for this branch and fails below as decimal, at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (size_t i = 2; i < text.size(); ++i) {
      const int digit = HexDigit(text[i]);
      // Tested before the shift: a value above max >> 4 would lose its top bits. Leading zeros do
      // not count towards the limit.
      if (digit < 0 || value > (std::numeric_limits<uint64_t>::max() >> 4)) return std::nullopt;
      value = (value << 4) | static_cast<uint64_t>(digit);
    }
  } else {
    for (char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      // Rearranged from value * 10 + digit > max so the test itself cannot overflow. For
      // 18446744073709551616 the last step compares 1844674407370955161 with 1844674407370955160
      // and refuses.
      if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  if (value > max) return std::nullopt;
  return value;
}

std::optional<int64_t> ParseSigned(const std::string& text) {
  const auto is_hex = [](const std::string& digits) {
    return digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  };
  if (!text.empty() && text[0] == '-') {
    const std::string digits = text.substr(1);
    if (is_hex(digits)) return std::nullopt;  // a minus sign only goes with decimal
    // The magnitude may reach 2^63, one more than the positive limit, so that INT64_MIN can be
    // written.
    const auto magnitude = ParseUnsigned(digits, uint64_t{1} << 63);
    if (!magnitude) return std::nullopt;
    // Negated while unsigned, where wrapping is defined: 2^63 stays 2^63 and converts to
    // INT64_MIN.
    return static_cast<int64_t>(0 - *magnitude);
  }
  const bool hex = is_hex(text);
  // Hex may use all 64 bits, so 0xFFFFFFFFFFFFFFFE becomes -2, while decimal stops at INT64_MAX.
  const auto value =
      ParseUnsigned(text, hex ? std::numeric_limits<uint64_t>::max()
                              : static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  if (!value) return std::nullopt;
  return static_cast<int64_t>(*value);
}

std::vector<uint32_t> ParseMessageIdList(const std::string& text) {
  std::vector<uint32_t> ids;
  size_t start = 0;
  // With <= the empty entry after a trailing comma is visited too, and dropped as not a number.
  // The last pass sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    const auto id = ParseUnsigned(Trim(text.substr(start, comma - start)), 0xFFFFFFFFu);
    if (id) ids.push_back(static_cast<uint32_t>(*id));
    start = comma + 1;
  }
  return ids;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  // Holds the first digit of a pair, or -1 between pairs; a blank or the end of the text is
  // accepted only at -1.
  int high = -1;
  for (char c : text) {
    if (IsBlank(c)) {
      if (high >= 0) return std::nullopt;  // a blank inside a digit pair
      continue;
    }
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    if (high < 0) {
      high = digit;
    } else {
      bytes.push_back(static_cast<uint8_t>((high << 4) | digit));
      high = -1;
    }
  }
  if (high >= 0) return std::nullopt;
  return bytes;
}

std::vector<std::string> SplitScriptLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) start = 3;
  // A final LF adds no extra line, but empty lines in between are kept, so an index still matches
  // the line number in the script.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

ScriptCommand ParseScriptLine(const std::string& raw_line) {
  const std::string line = Trim(raw_line);
  ScriptCommand command;
  // Returns the default kind, kSkip.
  if (line.empty() || line[0] == '#') return command;

  std::string rest;
  const std::string verb = FirstWord(line, &rest);
  if (verb == "send") {
    std::string hex;
    command.channel = FirstWord(rest, &hex);
    if (command.channel.empty()) return Invalid();
    // No digits after the channel is valid and gives an empty message.
    auto bytes = ParseHexBytes(hex);
    if (!bytes) return Invalid();
    command.kind = ScriptCommand::Kind::kSend;
    command.bytes = std::move(*bytes);
    return command;
  }
  if (verb == "spawn") {
    if (rest.empty()) return Invalid();
    command.kind = ScriptCommand::Kind::kSpawn;
    // Taken whole rather than through Words, so quotes and inner runs of blanks survive.
    command.command_line = rest;
    return command;
  }
  if (verb == "await") {
    if (rest.empty()) return Invalid();
    command.kind = ScriptCommand::Kind::kAwait;
    command.path = rest;
    return command;
  }
  // The remaining verbs take a fixed number of words, so extra ones make the line invalid.
  const std::vector<std::string> arguments = Words(rest);
  if (verb == "post") {
    if (arguments.size() != 3) return Invalid();
    const auto message = ParseUnsigned(arguments[0], 0xFFFFFFFFu);
    const auto wparam = ParseUnsigned(arguments[1], std::numeric_limits<uint64_t>::max());
    // LPARAM is signed and accepts -1; WPARAM is unsigned and refuses it.
    const auto lparam = ParseSigned(arguments[2]);
    if (!message || !wparam || !lparam) return Invalid();
    command.kind = ScriptCommand::Kind::kPost;
    command.message = static_cast<uint32_t>(*message);
    command.wparam = *wparam;
    command.lparam = *lparam;
    return command;
  }
  if (verb == "sleep") {
    if (arguments.size() != 1) return Invalid();
    const auto milliseconds = ParseUnsigned(arguments[0], 0x7FFFFFFFu);
    if (!milliseconds) return Invalid();
    command.kind = ScriptCommand::Kind::kSleep;
    command.milliseconds = static_cast<uint32_t>(*milliseconds);
    return command;
  }
  if (verb == "close") {
    if (!arguments.empty()) return Invalid();
    command.kind = ScriptCommand::Kind::kClose;
    return command;
  }
  return Invalid();
}

}  // namespace stand_in
