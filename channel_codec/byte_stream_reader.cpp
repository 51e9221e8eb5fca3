/*
 * Walks a cursor over a borrowed byte range, checking each take against the bytes left. A take
 * that does not fit leaves the cursor alone, and after Fail() takes do nothing.
 */
#include "channel_codec/byte_stream_reader.h"

#include <cstring>

#include "base/logging.h"

namespace flutter {
namespace {

void ReportInvalidRead() { quorva::LogLine("Invalid read in StandardCodecByteStreamReader"); }

}  // namespace

// Testing the position first keeps the subtraction from wrapping: with size 5 and the cursor
// aligned to 8, 5 - 8 would become a huge count.
bool ByteBufferStreamReader::HasBytes(size_t length) const {
  // The cursor may stand beyond the end after an alignment.
  return position_ <= size_ && length <= size_ - position_;
}

uint8_t ByteBufferStreamReader::ReadByte() {
  if (failed()) {
    return 0;
  }
  if (position_ >= size_) {
    ReportInvalidRead();
    return 0;
  }
  return bytes_[position_++];
}

void ByteBufferStreamReader::ReadBytes(uint8_t* buffer, size_t length) {
  if (failed()) {
    return;
  }
  if (!HasBytes(length)) {
    ReportInvalidRead();
    return;
  }
  if (length > 0) {
    std::memcpy(buffer, bytes_ + position_, length);
  }
  position_ += length;
}

void ByteBufferStreamReader::ReadAlignment(uint8_t alignment) {
  if (alignment <= 1 || failed()) {
    return;
  }
  // Alignments are powers of two in practice; spare them the division.
  const size_t misalignment =
      (alignment & (alignment - 1)) == 0 ? position_ & (alignment - 1) : position_ % alignment;
  // At position 5 with alignment 8 the misalignment is 5, so the cursor moves 3 to 8.
  if (misalignment != 0) {
    position_ += alignment - misalignment;
  }
}

size_t ByteBufferStreamReader::BytesRemaining() const {
  return position_ >= size_ ? 0 : size_ - position_;
}

const uint8_t* ByteBufferStreamReader::TakeBytesInPlace(size_t length) {
  if (failed() || !HasBytes(length) || bytes_ == nullptr) {
    return nullptr;
  }
  const uint8_t* start = bytes_ + position_;
  position_ += length;
  return start;
}

}  // namespace flutter
