// Building channel messages byte by byte in tests and benchmarks.

#ifndef CHANNEL_CODEC_TESTING_TEST_MESSAGES_H_
#define CHANNEL_CODEC_TESTING_TEST_MESSAGES_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quorva_testing {

// "0c 02 03" -> {0x0c, 0x02, 0x03}; spaces are ignored.
inline std::vector<uint8_t> Bytes(const std::string& hex) {
  std::vector<uint8_t> bytes;
  int high = -1;
  for (char c : hex) {
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  return bytes;
}

inline std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text.push_back(' ');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

// Found by fuzzing: 345 bytes whose map keys are lists and maps nested a few
// dozen levels, nearly equal. Reading it took 36 s when each level of a key
// comparison asked "less" both ways round.
inline std::vector<uint8_t> FuzzedNestedNearlyEqualKeys() {
  return Bytes(
      "0c010d010d01f7010d010d010c010d010d00000d0d010301000d03010c0037010000080900aa600000010d010d"
      "01000d03010c00370d03010c00370d014d010c01010d0d0d00000d0d010301000d03010c0037010000080900aa"
      "600000010d010d01000d03010c00370d03010c00370d014d010c01010d0dd9370d010d010d010c010d01010d01"
      "000d01000d0300370d010d010c010d010d01000c010d010d010d01000d03010c00370d010d8282828282828282"
      "82828282828282828282d9370d010d010d010c010d01010d01000d01000d0300370d010d010c010d010d01000c"
      "010d010d010d01000d03010c00370d010d8282828282828282828282828282828282828282010c828282010d01"
      "0ddd370d010d010d010c010d01010d01000d01000d0301010d09010d01000d01000d030d010d0c01010d01010d"
      "01000d21212121212121212121212121212121212121210055964fafc488");
}

// The bytes of |text|, without a terminator.
inline std::vector<uint8_t> Text(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The parts one after the other.
inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// "launchInstaller" with {"path": "a.exe"}: the update channel's real call,
// 32 bytes.
inline std::vector<uint8_t> LaunchInstallerCall() {
  return Concat({{0x07, 0x0F},
                 Text("launchInstaller"),
                 {0x0D, 0x01, 0x07, 0x04},
                 Text("path"),
                 {0x07, 0x05},
                 Text("a.exe")});
}

}  // namespace quorva_testing

#endif  // CHANNEL_CODEC_TESTING_TEST_MESSAGES_H_
