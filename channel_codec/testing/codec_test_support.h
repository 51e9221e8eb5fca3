// Helpers for the codec's tests: hex fixtures, whole-message encoding and
// decoding with the diagnostic lines they write.

#ifndef CHANNEL_CODEC_TESTING_CODEC_TEST_SUPPORT_H_
#define CHANNEL_CODEC_TESTING_CODEC_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "channel_codec/byte_stream_reader.h"
#include "channel_codec/byte_stream_writer.h"
#include "channel_codec/encodable_value.h"
#include "channel_codec/standard_codec_serializer.h"
#include "channel_codec/testing/test_messages.h"

namespace quorva_testing {

inline std::vector<uint8_t> Encode(const flutter::EncodableValue& value,
                                   const flutter::StandardCodecSerializer& serializer =
                                       flutter::StandardCodecSerializer::GetInstance()) {
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  serializer.WriteValue(value, &writer);
  return bytes;
}

struct Decoded {
  flutter::EncodableValue value;
  size_t cursor = 0;
  // Whether the reader was left failed.
  bool failed = false;
  // The diagnostic lines written while decoding.
  std::string diagnostics;
};

inline Decoded Decode(const std::vector<uint8_t>& bytes,
                      const flutter::StandardCodecSerializer& serializer =
                          flutter::StandardCodecSerializer::GetInstance()) {
  Decoded decoded;
  flutter::ByteBufferStreamReader reader(bytes.data(), bytes.size());
  quorva_testing::ScopedLogCapture log;
  decoded.value = serializer.ReadValue(&reader);
  decoded.diagnostics = log.text();
  decoded.cursor = reader.position();
  decoded.failed = reader.failed();
  return decoded;
}

// |count| copies of |line| followed by a line end.
inline std::string Lines(const std::string& line, size_t count = 1) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += line + "\n";
  return text;
}

inline size_t CountLines(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

constexpr char kInvalidRead[] = "Invalid read in StandardCodecByteStreamReader";

}  // namespace quorva_testing

#endif  // CHANNEL_CODEC_TESTING_CODEC_TEST_SUPPORT_H_
