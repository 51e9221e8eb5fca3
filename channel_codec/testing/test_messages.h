// Building channel messages byte by byte in tests.

#ifndef CHANNEL_CODEC_TESTING_TEST_MESSAGES_H_
#define CHANNEL_CODEC_TESTING_TEST_MESSAGES_H_

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace quorva_testing {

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
