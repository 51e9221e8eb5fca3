/*
 * Appends encoded bytes to the end of a buffer held by pointer, whose size serves as the write
 * position.
 */
#include "channel_codec/byte_stream_writer.h"

namespace flutter {

void ByteBufferStreamWriter::WriteByte(uint8_t byte) { buffer_->push_back(byte); }

void ByteBufferStreamWriter::WriteBytes(const uint8_t* bytes, size_t length) {
  if (length > 0) {
    buffer_->insert(buffer_->end(), bytes, bytes + length);
  }
}

void ByteBufferStreamWriter::WriteAlignment(uint8_t alignment) {
  if (alignment <= 1) {
    return;
  }
  // Alignments are powers of two in practice; spare them the division.
  const size_t misalignment = (alignment & (alignment - 1)) == 0 ? buffer_->size() & (alignment - 1)
                                                                 : buffer_->size() % alignment;
  // With 2 bytes written and alignment 8, six zeros are added; content already in the buffer
  // counts towards the alignment.
  if (misalignment != 0) {
    buffer_->insert(buffer_->end(), alignment - misalignment, uint8_t{0});
  }
}

}  // namespace flutter
