// Reads arbitrary bytes as one value. Besides the sanitizers' checks: the
// cursor never runs more than an alignment past the end, and a value read
// back from its own encoding reads without failing and encodes to the same
// bytes again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/testing/log_capture.h"
#include "channel_codec/byte_stream_reader.h"
#include "channel_codec/byte_stream_writer.h"
#include "channel_codec/standard_codec_serializer.h"

namespace {

std::vector<uint8_t> Encode(const flutter::EncodableValue& value) {
  std::vector<uint8_t> bytes;
  flutter::ByteBufferStreamWriter writer(&bytes);
  flutter::StandardCodecSerializer::GetInstance().WriteValue(value, &writer);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Malformed input is the normal case here; its diagnostic lines would only
  // slow the run down.
  static quorva_testing::ScopedLogSilence silence;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& serializer = flutter::StandardCodecSerializer::GetInstance();
  flutter::ByteBufferStreamReader reader(data, size);
  const flutter::EncodableValue value = serializer.ReadValue(&reader);
  if (reader.position() > size + 7) {
    std::abort();
  }

  const std::vector<uint8_t> first = Encode(value);
  flutter::ByteBufferStreamReader again(first.data(), first.size());
  const flutter::EncodableValue reread = serializer.ReadValue(&again);
  if (again.failed() || again.position() != first.size() || Encode(reread) != first) {
    std::abort();
  }
  return 0;
}
