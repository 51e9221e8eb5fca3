#include "channel_codec/standard_codec_serializer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <type_traits>
#include <utility>

#include "base/logging.h"

namespace flutter {
namespace {

// Type bytes.
enum : uint8_t {
  kNull = 0x00,
  kTrue = 0x01,
  kFalse = 0x02,
  kInt32 = 0x03,
  kInt64 = 0x04,
  kLargeInt = 0x05,  // Read as a string; never written.
  kFloat64 = 0x06,
  kString = 0x07,
  kUInt8List = 0x08,
  kInt32List = 0x09,
  kInt64List = 0x0A,
  kFloat64List = 0x0B,
  kList = 0x0C,
  kMap = 0x0D,
  kFloat32List = 0x0E,
};

// Size field markers: a first byte below kSize16 is the size itself.
constexpr uint8_t kSize16 = 254;
constexpr uint8_t kSize32 = 255;

// The encoding is little-endian and numbers are copied as they lie in memory;
// every platform the host runs on is little-endian.

// Hostile messages. Reading is bounded by the size of the message. The
// limits are kept on the reader (ByteStreamReader::DecodeState), so a message
// read in the middle of another, through a reader of its own, has its own.
//
// - A count must fit in the bytes that remain after its size field: one byte
//   per string or byte-array element, the element size per typed-array element
//   (counted before alignment), one byte per list item and two per map entry.
//   Lists and maps inside others also leave one byte for every item the
//   enclosing ones still have to read (two per map entry), and typed arrays
//   leave the bytes of the zero elements already handed out for arrays whose
//   bytes were missing (below), so no two claim the same bytes.
// - Lists and maps nest at most kMaxNestingDepth levels.
// - A count that does not fit, or a list or map too deep, fails the reader
//   with one line: the item reads as the empty value of its kind (null when
//   too deep), nothing is allocated for it, and nothing after its size field
//   (its type byte when too deep) is taken. The lists and maps around it end
//   with it, and later reads from the reader yield null.
// - Other malformed payloads keep their fallbacks and the read goes on: a take
//   past the end yields zeros with one "Invalid read" line (a typed array that
//   fits before its alignment but not after reads as that many zero
//   elements), and an unknown type byte reads as null with one line.
//
// So a message of N bytes yields at most about N items and N bytes of zero
// elements, each item writes at most a few lines, and recursion depth (and
// with it stack use) stays bounded: work, memory and output grow with the
// message size. (A reader that cannot tell how many bytes remain gets none of
// the count checks; counts are then taken at face value.)

// Holds a list or map open on its reader while its items are read.
class NestedReadScope {
 public:
  // |owed| is what this list or map needs for its items.
  NestedReadScope(ByteStreamReader* stream, uint64_t owed)
      : state_(stream->decode_state()), saved_owed_(state_.owed) {
    ++state_.depth;
    state_.owed += owed;
  }
  ~NestedReadScope() {
    --state_.depth;
    state_.owed = saved_owed_;
  }
  NestedReadScope(const NestedReadScope&) = delete;
  NestedReadScope& operator=(const NestedReadScope&) = delete;

  // An item is about to be read: it no longer counts as owed to itself.
  void TakeOwed(uint64_t bytes) { state_.owed -= bytes; }

 private:
  ByteStreamReader::DecodeState& state_;
  const uint64_t saved_owed_;
};

void ReportInvalidRead() { quorva::LogLine("Invalid read in StandardCodecByteStreamReader"); }

// Whether |count| elements of |unit_size| bytes each can be in the message,
// given what is already spoken for.
bool CountFits(const ByteStreamReader& stream, size_t count, size_t unit_size,
               uint64_t spoken_for) {
  const size_t remaining = stream.BytesRemaining();
  if (remaining == ByteStreamReader::kUnknownRemaining) {
    return true;
  }
  const uint64_t available = remaining > spoken_for ? remaining - spoken_for : 0;
  return count <= available / unit_size;
}

// A count the message cannot hold: one line, and the read stops.
void RefuseCount(ByteStreamReader* stream) {
  ReportInvalidRead();
  stream->Fail();
}

// A number as one block; a failed read leaves it 0.
template <typename T>
T ReadNumber(ByteStreamReader* stream) {
  uint8_t bytes[sizeof(T)] = {};
  stream->ReadBytes(bytes, sizeof(T));
  T number;
  std::memcpy(&number, bytes, sizeof(T));
  return number;
}

template <typename T>
void WriteNumber(T number, ByteStreamWriter* stream) {
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &number, sizeof(T));
  stream->WriteBytes(bytes, sizeof(T));
}

// The body of a string or byte array whose bytes could not be taken in
// place: |count| zero bytes, overwritten when the read succeeds.
template <typename Bytes>
Bytes ReadByteBody(size_t count, ByteStreamReader* stream) {
  Bytes bytes(count, 0);
  stream->ReadBytes(reinterpret_cast<uint8_t*>(bytes.data()), count);
  return bytes;
}

// Walks the elements of a typed array where they lie in the message, at any
// address: each element is copied out of its bytes, never read through a
// pointer of its type. The compiler turns the vector's copy loop into block
// moves. Dereferencing yields a copy, which is all a vector needs to be built
// from it.
template <typename T>
class ElementBytesIterator {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = void;
  using reference = T;

  explicit ElementBytesIterator(const uint8_t* bytes) : bytes_(bytes) {}

  T operator*() const {
    T element;
    std::memcpy(&element, bytes_, sizeof(T));
    return element;
  }
  T operator[](difference_type n) const { return *(*this + n); }

  ElementBytesIterator& operator++() {
    bytes_ += sizeof(T);
    return *this;
  }
  ElementBytesIterator operator++(int) {
    ElementBytesIterator before = *this;
    ++*this;
    return before;
  }
  ElementBytesIterator& operator--() {
    bytes_ -= sizeof(T);
    return *this;
  }
  ElementBytesIterator operator--(int) {
    ElementBytesIterator before = *this;
    --*this;
    return before;
  }
  ElementBytesIterator& operator+=(difference_type n) {
    bytes_ += n * static_cast<difference_type>(sizeof(T));
    return *this;
  }
  ElementBytesIterator& operator-=(difference_type n) { return *this += -n; }
  ElementBytesIterator operator+(difference_type n) const {
    ElementBytesIterator moved = *this;
    return moved += n;
  }
  ElementBytesIterator operator-(difference_type n) const { return *this + -n; }
  difference_type operator-(const ElementBytesIterator& other) const {
    return (bytes_ - other.bytes_) / static_cast<difference_type>(sizeof(T));
  }

  bool operator==(const ElementBytesIterator& other) const { return bytes_ == other.bytes_; }
  bool operator!=(const ElementBytesIterator& other) const { return bytes_ != other.bytes_; }
  bool operator<(const ElementBytesIterator& other) const { return bytes_ < other.bytes_; }
  bool operator>(const ElementBytesIterator& other) const { return other < *this; }
  bool operator<=(const ElementBytesIterator& other) const { return !(other < *this); }
  bool operator>=(const ElementBytesIterator& other) const { return !(*this < other); }

 private:
  const uint8_t* bytes_;
};

// Elements that are there are copied once, straight from the message, at any
// alignment. Otherwise they go over as one block copy into a zeroed array, so
// missing bytes leave zero elements, which are counted against the rest of the
// message.
template <typename T>
std::vector<T> ReadTypedArray(ByteStreamReader* stream, size_t count, uint8_t alignment) {
  stream->ReadAlignment(alignment);
  const size_t byte_count = count * sizeof(T);
  if (const uint8_t* body = stream->TakeBytesInPlace(byte_count)) {
    return std::vector<T>(ElementBytesIterator<T>(body),
                          ElementBytesIterator<T>(body + byte_count));
  }
  const size_t remaining = stream->BytesRemaining();
  if (remaining != ByteStreamReader::kUnknownRemaining && remaining < byte_count) {
    stream->decode_state().unbacked += byte_count;
  }
  std::vector<T> elements(count);
  stream->ReadBytes(reinterpret_cast<uint8_t*>(elements.data()), byte_count);
  return elements;
}

// A type byte with the number or size field that follows it, appended as one
// block.
class ItemHeader {
 public:
  explicit ItemHeader(uint8_t type) { bytes_[0] = type; }

  template <typename T>
  void AppendNumber(T number) {
    std::memcpy(bytes_ + length_, &number, sizeof(T));
    length_ += sizeof(T);
  }

  // |size| fits a size field (checked by the caller).
  void AppendSize(size_t size) {
    if (size < kSize16) {
      bytes_[length_++] = static_cast<uint8_t>(size);
    } else if (size <= 0xFFFF) {
      bytes_[length_++] = kSize16;
      AppendNumber(static_cast<uint16_t>(size));
    } else {
      bytes_[length_++] = kSize32;
      AppendNumber(static_cast<uint32_t>(size));
    }
  }

  // Short bodies travel in the same block as their header.
  static constexpr size_t kShortBody = 32;
  void AppendShortBody(const void* body, size_t length) {
    std::memcpy(bytes_ + length_, body, length);
    length_ += length;
  }

  void WriteTo(ByteStreamWriter* stream) const { stream->WriteBytes(bytes_, length_); }

 private:
  uint8_t bytes_[1 + 5 + kShortBody];
  size_t length_ = 1;
};

// Writes the type byte and the size field of a sized value.
void WriteSizedHeader(uint8_t type, size_t size, ByteStreamWriter* stream) {
  ItemHeader header(type);
  header.AppendSize(size);
  header.WriteTo(stream);
}

// The alignment is written for an empty array too: every reader aligns after
// the size field of a 4- or 8-byte typed array whatever its count, so without
// the padding an empty array at an unaligned position would make the reader
// skip the first bytes of whatever follows it (and read past the end of a
// message that ends with it).
template <typename T>
void WriteTypedArray(const std::vector<T>& elements, uint8_t alignment, ByteStreamWriter* stream) {
  stream->WriteAlignment(alignment);
  stream->WriteBytes(reinterpret_cast<const uint8_t*>(elements.data()),
                     elements.size() * sizeof(T));
}

// A count beyond what a size field holds has no encoding. The value is
// written as null instead, with one line, before any of its bytes, so the
// message stays well formed and the peer reads null in its place.
bool RefuseOversized(size_t count, ByteStreamWriter* stream) {
  if (static_cast<uint64_t>(count) <= StandardCodecSerializer::kMaxSize) {
    return false;
  }
  quorva::LogLine("Value too large for StandardCodecSerializer::WriteValue: more than " +
                  std::to_string(StandardCodecSerializer::kMaxSize) +
                  " elements; written as null.");
  stream->WriteByte(kNull);
  return true;
}

}  // namespace

StandardCodecSerializer::StandardCodecSerializer() = default;

StandardCodecSerializer::~StandardCodecSerializer() = default;

const StandardCodecSerializer& StandardCodecSerializer::GetInstance() {
  // Initialised once, thread-safely, on first use; destroyed at exit.
  static const StandardCodecSerializer instance;
  return instance;
}

EncodableValue StandardCodecSerializer::ReadValue(ByteStreamReader* stream) const {
  if (stream->failed()) {
    return EncodableValue();
  }
  const uint8_t type = stream->ReadByte();
  return ReadValueOfType(type, stream);
}

void StandardCodecSerializer::WriteValue(const EncodableValue& value,
                                         ByteStreamWriter* stream) const {
  std::visit(
      [this, stream](const auto& content) {
        using Content = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<Content, std::string> ||
                      std::is_same_v<Content, std::vector<uint8_t>> ||
                      std::is_same_v<Content, std::vector<int32_t>> ||
                      std::is_same_v<Content, std::vector<int64_t>> ||
                      std::is_same_v<Content, std::vector<double>> ||
                      std::is_same_v<Content, std::vector<float>> ||
                      std::is_same_v<Content, EncodableList> ||
                      std::is_same_v<Content, EncodableMap>) {
          if (RefuseOversized(content.size(), stream)) {
            return;
          }
        }
        if constexpr (std::is_same_v<Content, std::monostate>) {
          stream->WriteByte(kNull);
        } else if constexpr (std::is_same_v<Content, bool>) {
          stream->WriteByte(content ? kTrue : kFalse);
        } else if constexpr (std::is_same_v<Content, int32_t>) {
          ItemHeader header(kInt32);
          header.AppendNumber(content);
          header.WriteTo(stream);
        } else if constexpr (std::is_same_v<Content, int64_t>) {
          ItemHeader header(kInt64);
          header.AppendNumber(content);
          header.WriteTo(stream);
        } else if constexpr (std::is_same_v<Content, double>) {
          stream->WriteByte(kFloat64);
          stream->WriteAlignment(8);
          WriteNumber(content, stream);
        } else if constexpr (std::is_same_v<Content, std::string>) {
          if (content.size() <= ItemHeader::kShortBody) {
            ItemHeader header(kString);
            header.AppendSize(content.size());
            header.AppendShortBody(content.data(), content.size());
            header.WriteTo(stream);
          } else {
            WriteSizedHeader(kString, content.size(), stream);
            stream->WriteBytes(reinterpret_cast<const uint8_t*>(content.data()), content.size());
          }
        } else if constexpr (std::is_same_v<Content, std::vector<uint8_t>>) {
          WriteSizedHeader(kUInt8List, content.size(), stream);
          stream->WriteBytes(content.data(), content.size());
        } else if constexpr (std::is_same_v<Content, std::vector<int32_t>>) {
          WriteSizedHeader(kInt32List, content.size(), stream);
          WriteTypedArray(content, 4, stream);
        } else if constexpr (std::is_same_v<Content, std::vector<int64_t>>) {
          WriteSizedHeader(kInt64List, content.size(), stream);
          WriteTypedArray(content, 8, stream);
        } else if constexpr (std::is_same_v<Content, std::vector<double>>) {
          WriteSizedHeader(kFloat64List, content.size(), stream);
          WriteTypedArray(content, 8, stream);
        } else if constexpr (std::is_same_v<Content, std::vector<float>>) {
          WriteSizedHeader(kFloat32List, content.size(), stream);
          WriteTypedArray(content, 4, stream);
        } else if constexpr (std::is_same_v<Content, EncodableList>) {
          WriteSizedHeader(kList, content.size(), stream);
          for (const EncodableValue& item : content) {
            WriteValue(item, stream);
          }
        } else if constexpr (std::is_same_v<Content, EncodableMap>) {
          // A map iterates in ascending key order.
          WriteSizedHeader(kMap, content.size(), stream);
          for (const auto& [key, entry_value] : content) {
            WriteValue(key, stream);
            WriteValue(entry_value, stream);
          }
        } else {
          static_assert(std::is_same_v<Content, CustomEncodableValue>);
          quorva::LogLine(
              "Unhandled custom type in StandardCodecSerializer::WriteValue. "
              "Custom types require codec extensions.");
          stream->WriteByte(kNull);
        }
      },
      static_cast<const EncodableVariant&>(value));
}

EncodableValue StandardCodecSerializer::ReadValueOfType(uint8_t type,
                                                        ByteStreamReader* stream) const {
  switch (type) {
    case kNull:
      return EncodableValue();
    case kTrue:
      return EncodableValue(true);
    case kFalse:
      return EncodableValue(false);
    case kInt32:
      return EncodableValue(ReadNumber<int32_t>(stream));
    case kInt64:
      return EncodableValue(ReadNumber<int64_t>(stream));
    case kFloat64:
      stream->ReadAlignment(8);
      return EncodableValue(ReadNumber<double>(stream));
    case kLargeInt:
    case kString:
    case kUInt8List: {
      const size_t count = ReadSize(stream);
      const bool is_string = type != kUInt8List;
      // Bytes that are there are copied once, straight from the message.
      if (const uint8_t* body = stream->TakeBytesInPlace(count)) {
        return is_string ? EncodableValue(std::string(body, body + count))
                         : EncodableValue(std::vector<uint8_t>(body, body + count));
      }
      if (!CountFits(*stream, count, 1, 0)) {
        RefuseCount(stream);
        return is_string ? EncodableValue(std::string()) : EncodableValue(std::vector<uint8_t>());
      }
      if (is_string) {
        return EncodableValue(ReadByteBody<std::string>(count, stream));
      }
      return EncodableValue(ReadByteBody<std::vector<uint8_t>>(count, stream));
    }
    case kInt32List:
    case kFloat32List: {
      const size_t count = ReadSize(stream);
      const bool is_float = type == kFloat32List;
      if (!CountFits(*stream, count, 4, stream->decode_state().unbacked)) {
        RefuseCount(stream);
        return is_float ? EncodableValue(std::vector<float>())
                        : EncodableValue(std::vector<int32_t>());
      }
      if (is_float) {
        return EncodableValue(ReadTypedArray<float>(stream, count, 4));
      }
      return EncodableValue(ReadTypedArray<int32_t>(stream, count, 4));
    }
    case kInt64List:
    case kFloat64List: {
      const size_t count = ReadSize(stream);
      const bool is_float = type == kFloat64List;
      if (!CountFits(*stream, count, 8, stream->decode_state().unbacked)) {
        RefuseCount(stream);
        return is_float ? EncodableValue(std::vector<double>())
                        : EncodableValue(std::vector<int64_t>());
      }
      if (is_float) {
        return EncodableValue(ReadTypedArray<double>(stream, count, 8));
      }
      return EncodableValue(ReadTypedArray<int64_t>(stream, count, 8));
    }
    case kList:
    case kMap: {
      const bool is_map = type == kMap;
      if (stream->decode_state().depth >= kMaxNestingDepth) {
        quorva::LogLine("Nesting too deep in StandardCodecSerializer::ReadValueOfType: more than " +
                        std::to_string(kMaxNestingDepth) +
                        " levels of lists and maps; read as null.");
        stream->Fail();
        return EncodableValue();
      }
      const size_t count = ReadSize(stream);
      const size_t bytes_per_entry = is_map ? 2 : 1;
      if (!CountFits(*stream, count, bytes_per_entry, stream->decode_state().owed)) {
        RefuseCount(stream);
        return is_map ? EncodableValue(EncodableMap()) : EncodableValue(EncodableList());
      }
      NestedReadScope scope(stream, static_cast<uint64_t>(count) * bytes_per_entry);
      // An item that fails the reader is the last one read.
      if (!is_map) {
        EncodableList list;
        // Reserved at once for counts the message can hold; a reader that
        // cannot tell its length grows the list as items arrive.
        const bool bounded = stream->BytesRemaining() != ByteStreamReader::kUnknownRemaining;
        list.reserve(bounded ? count : std::min<size_t>(count, 1024));
        for (size_t i = 0; i < count && !stream->failed(); ++i) {
          scope.TakeOwed(1);
          list.push_back(ReadValueOfType(stream->ReadByte(), stream));
        }
        return EncodableValue(std::move(list));
      }
      EncodableMap map;
      for (size_t i = 0; i < count && !stream->failed(); ++i) {
        scope.TakeOwed(1);
        EncodableValue key = ReadValueOfType(stream->ReadByte(), stream);
        if (stream->failed()) {
          break;
        }
        scope.TakeOwed(1);
        EncodableValue value = ReadValueOfType(stream->ReadByte(), stream);
        // Keys arrive in ascending order from a well-behaved writer, so the
        // end is the place to look first. The first of equal keys stays.
        map.emplace_hint(map.end(), std::move(key), std::move(value));
      }
      return EncodableValue(std::move(map));
    }
    default:
      quorva::LogLine("Unknown type in StandardCodecSerializer::ReadValueOfType: " +
                      std::to_string(static_cast<int>(type)));
      return EncodableValue();
  }
}

size_t StandardCodecSerializer::ReadSize(ByteStreamReader* stream) const {
  const uint8_t first = stream->ReadByte();
  if (first < kSize16) {
    return first;
  }
  if (first == kSize16) {
    return ReadNumber<uint16_t>(stream);
  }
  return ReadNumber<uint32_t>(stream);
}

bool StandardCodecSerializer::WriteSize(size_t size, ByteStreamWriter* stream) const {
  if (!SizeFits(size)) {
    return false;
  }
  if (size < kSize16) {
    stream->WriteByte(static_cast<uint8_t>(size));
  } else if (size <= 0xFFFF) {
    stream->WriteByte(kSize16);
    WriteNumber(static_cast<uint16_t>(size), stream);
  } else {
    stream->WriteByte(kSize32);
    WriteNumber(static_cast<uint32_t>(size), stream);
  }
  return true;
}

}  // namespace flutter
