/*
 * Converts between bytes and hexadecimal text in both directions. ParseHex takes whatever
 * FormatHex writes, and also upper-case digits and white space, even between the two digits of a
 * byte.
 */
#include "channel_codec/tools/hex_text.h"

namespace channel_codec_tool {
namespace {

int DigitValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string FormatHex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

bool ParseHex(const std::string& text, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  bytes->reserve(text.size() / 2);
  // Holds the first digit of a pair, or -1 between pairs. For "3a" it becomes 3, then the second
  // digit gives 3 << 4 | 10 = 0x3a. For "abc" the c is still held at the end, which is the
  // odd-count error.
  int high = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsSpace(c)) {
      continue;
    }
    const int value = DigitValue(c);
    if (value < 0) {
      *error = "not a hexadecimal digit at offset " + std::to_string(i);
      return false;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes->push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) {
    *error = "odd number of hexadecimal digits";
    return false;
  }
  return true;
}

}  // namespace channel_codec_tool
