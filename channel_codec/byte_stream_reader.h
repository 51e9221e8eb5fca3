// Sequential reading of one encoded message.

#ifndef CHANNEL_CODEC_BYTE_STREAM_READER_H_
#define CHANNEL_CODEC_BYTE_STREAM_READER_H_

#include <cstddef>
#include <cstdint>
#include <limits>

namespace flutter {

// A source of message bytes with a cursor. Positions count from the first byte
// of the message.
//
// A reader also carries what a value decoder keeps while it reads the message
// (how deeply lists and maps are open, the bytes they still need) and a sticky
// failure flag: a decoder that refuses the message (nesting too deep, a count
// the message cannot hold) calls Fail(), and from then on every take yields
// nothing and moves nothing, so the read stops where the failure was found.
// Callers check failed() once, after reading.
class ByteStreamReader {
 public:
  // Returned by BytesRemaining() by a reader that cannot tell.
  static constexpr size_t kUnknownRemaining = std::numeric_limits<size_t>::max();

  // What the value decoder tracks for the message being read. It starts
  // empty; only the decoder changes it.
  struct DecodeState {
    // Lists and maps open around the item being read.
    int depth = 0;
    // Bytes the open lists and maps still need for their unread items.
    uint64_t owed = 0;
    // Zero elements handed out for typed arrays whose bytes were missing.
    uint64_t unbacked = 0;
  };

  ByteStreamReader() = default;
  virtual ~ByteStreamReader() = default;

  ByteStreamReader(const ByteStreamReader&) = delete;
  ByteStreamReader& operator=(const ByteStreamReader&) = delete;

  // Takes one byte. Past the end: reports the failed read, returns 0 and leaves
  // the cursor where it is. Once failed(): returns 0, silently.
  virtual uint8_t ReadByte() = 0;

  // Takes |length| bytes into |buffer|. When fewer remain: reports the failed
  // read, copies nothing and leaves the cursor where it is. The caller zeroes
  // |buffer| beforehand when a failed read must leave zeros behind. Once
  // failed(): copies nothing, silently.
  virtual void ReadBytes(uint8_t* buffer, size_t length) = 0;

  // Moves the cursor forward to the next multiple of |alignment|; the bytes
  // passed over are not looked at. The cursor may end up beyond the end. Once
  // failed(): does nothing.
  virtual void ReadAlignment(uint8_t alignment) = 0;

  // The number of bytes between the cursor and the end of the message (0 when
  // an alignment has moved the cursor beyond the end), or kUnknownRemaining.
  // The serializer uses it to refuse counts that the message cannot hold; a
  // reader that cannot tell leaves every count to be taken at face value.
  virtual size_t BytesRemaining() const { return kUnknownRemaining; }

  // Takes |length| bytes without copying them: returns their address and
  // advances the cursor past them. Returns null and changes nothing when the
  // reader cannot offer a view, fewer than |length| bytes remain or the read
  // has failed; the caller then falls back to ReadBytes. The bytes stay valid
  // for the reader's life.
  virtual const uint8_t* TakeBytesInPlace(size_t length) {
    static_cast<void>(length);
    return nullptr;
  }

  // Whether the read has been stopped. Once set it stays set.
  bool failed() const { return failed_; }

  // Stops the read for good. Whoever calls it reports why; the takes that
  // follow report nothing more.
  void Fail() { failed_ = true; }

  DecodeState& decode_state() { return decode_state_; }
  const DecodeState& decode_state() const { return decode_state_; }

 private:
  DecodeState decode_state_;
  bool failed_ = false;
};

// Reads a borrowed byte range; owns none of it. The range must outlive the
// reader.
class ByteBufferStreamReader : public ByteStreamReader {
 public:
  ByteBufferStreamReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

  uint8_t ReadByte() override;
  void ReadBytes(uint8_t* buffer, size_t length) override;
  void ReadAlignment(uint8_t alignment) override;
  size_t BytesRemaining() const override;
  const uint8_t* TakeBytesInPlace(size_t length) override;

  // The cursor: the offset of the next byte to take.
  size_t position() const { return position_; }

 private:
  bool HasBytes(size_t length) const;

  const uint8_t* bytes_;
  size_t size_;
  size_t position_ = 0;
};

}  // namespace flutter

#endif  // CHANNEL_CODEC_BYTE_STREAM_READER_H_
