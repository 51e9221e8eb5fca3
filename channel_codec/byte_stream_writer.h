// Sequential writing of one encoded message.

#ifndef CHANNEL_CODEC_BYTE_STREAM_WRITER_H_
#define CHANNEL_CODEC_BYTE_STREAM_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace flutter {

// A sink for message bytes. Its position is the number of bytes written so
// far, counted from the first byte of the message.
class ByteStreamWriter {
 public:
  ByteStreamWriter() = default;
  virtual ~ByteStreamWriter() = default;

  ByteStreamWriter(const ByteStreamWriter&) = delete;
  ByteStreamWriter& operator=(const ByteStreamWriter&) = delete;

  // Appends one byte.
  virtual void WriteByte(uint8_t byte) = 0;

  // Appends |length| bytes as one block.
  virtual void WriteBytes(const uint8_t* bytes, size_t length) = 0;

  // Appends zero bytes up to the next multiple of |alignment|; nothing when
  // the position already is one.
  virtual void WriteAlignment(uint8_t alignment) = 0;
};

// Appends to a growable byte array that the caller owns. The array's current
// length is the position, so a writer may continue an existing message.
class ByteBufferStreamWriter : public ByteStreamWriter {
 public:
  explicit ByteBufferStreamWriter(std::vector<uint8_t>* buffer) : buffer_(buffer) {}

  void WriteByte(uint8_t byte) override;
  void WriteBytes(const uint8_t* bytes, size_t length) override;
  void WriteAlignment(uint8_t alignment) override;

 private:
  std::vector<uint8_t>* buffer_;
};

}  // namespace flutter

#endif  // CHANNEL_CODEC_BYTE_STREAM_WRITER_H_
