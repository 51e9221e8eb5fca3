// The standard value encoding: one type byte per item, then a payload whose
// shape the type byte fixes. Little-endian numbers, size fields of 1, 3 or 5
// bytes, 4- and 8-byte alignment counted from the start of the message.

#ifndef CHANNEL_CODEC_STANDARD_CODEC_SERIALIZER_H_
#define CHANNEL_CODEC_STANDARD_CODEC_SERIALIZER_H_

#include <cstddef>
#include <cstdint>

#include "channel_codec/byte_stream_reader.h"
#include "channel_codec/byte_stream_writer.h"
#include "channel_codec/encodable_value.h"

namespace flutter {

// Writes and reads values. It holds no state, so one instance serves every
// message from any thread; each message has its own reader or writer.
//
// A derived serializer adds type bytes of its own by overriding WriteValue and
// ReadValueOfType and passing everything else on to these. List items and map
// keys and values are written and read through the same overridable
// operations, so nested values reach the derived serializer too.
class StandardCodecSerializer {
 public:
  // The largest count a size field holds.
  static constexpr uint64_t kMaxSize = 0xFFFFFFFFu;
  // How deeply lists and maps may nest in a message being read. The outermost
  // list or map is level 1.
  static constexpr int kMaxNestingDepth = 128;

  StandardCodecSerializer();
  virtual ~StandardCodecSerializer();

  StandardCodecSerializer(const StandardCodecSerializer&) = delete;
  StandardCodecSerializer& operator=(const StandardCodecSerializer&) = delete;

  // The process-wide instance, created on first use (thread-safe).
  static const StandardCodecSerializer& GetInstance();

  // Reads one whole item: takes its type byte, then its payload. A message
  // that exceeds the reader's limits (see the .cpp) fails the reader; a
  // failed reader yields null and takes nothing.
  EncodableValue ReadValue(ByteStreamReader* stream) const;

  // Appends one item for |value|. A custom value is written as null with a
  // diagnostic line; so is a value whose count does not fit a size field.
  virtual void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const;

 protected:
  // Reads the payload of an item whose type byte |type| the caller has
  // already taken.
  virtual EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const;

  // Reads a size field. A failed read yields 0.
  size_t ReadSize(ByteStreamReader* stream) const;

  // Writes |size| as a size field in its shortest form. A size above kMaxSize
  // has no encoding: nothing is written and the result is false, so check
  // SizeFits before writing the item's type byte.
  bool WriteSize(size_t size, ByteStreamWriter* stream) const;

  static bool SizeFits(size_t size) { return static_cast<uint64_t>(size) <= kMaxSize; }
};

}  // namespace flutter

#endif  // CHANNEL_CODEC_STANDARD_CODEC_SERIALIZER_H_
