#include "channel_codec/standard_codec_serializer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <iterator>
#include <type_traits>
#include <utility>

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

// Hostile messages. Reading is bounded by the size of the message:
//
// - A count must fit in the bytes that remain right after its size field: a
//   string or byte array needs one byte per element, a typed array its
//   element size per element (counted before alignment), a list one byte per
//   item and a map two per entry. Lists and maps nested in other lists and
//   maps also leave one byte for every item their enclosing lists and maps
//   still have to read (two per map entry), since every item takes at least
//   its type byte. A count that does not fit is a failed read: one "Invalid
//   read" line, the empty value of its kind, nothing allocated and the cursor
//   right after the size field. So a message of N bytes yields at most about
//   N items in all, whatever it declares.
// - A typed array that fits before its alignment but not after it reads as
//   that many zero elements. Within one outermost list or map, the zero
//   elements of such arrays are also counted against the bytes that remain,
//   so later arrays cannot each claim the rest of the message again.
// - Lists and maps nest at most kMaxNestingDepth levels. A list or map below
//   that depth reads as null after its type byte, with one line; its size
//   field and whatever follows are read as the next items of the enclosing
//   list or map, as for any other malformed payload. Recursion depth, and
//   with it stack use, stays bounded.
//
// Every failed take and every refused item writes one line, and each item
// causes at most a few of them, so work, memory and output grow with the
// message size. (A reader that cannot tell how many bytes remain gets none of
// the count checks; counts are then taken at face value.)
//
// The state of a read in progress lives with the thread, not in the
// serializer, which is shared by every thread. It is only touched while a
// list or map is being read, belongs to the reader of the outermost one (a
// derived serializer may read another message in the middle of this one) and
// is back to zero when the outermost one ends.
struct ReadState {
  const ByteStreamReader* reader = nullptr;
  int depth = 0;
  // Bytes the enclosing lists and maps still need for their unread items.
  uint64_t owed = 0;
  // Zero elements handed out for typed arrays whose bytes were missing.
  uint64_t unbacked = 0;
};

thread_local ReadState read_state;

uint64_t OwedIn(const ByteStreamReader* stream) {
  return read_state.reader == stream ? read_state.owed : 0;
}

uint64_t UnbackedIn(const ByteStreamReader* stream) {
  return read_state.reader == stream ? read_state.unbacked : 0;
}

class NestedReadScope {
 public:
  // |owed| is what this list or map needs for its items.
  NestedReadScope(const ByteStreamReader* stream, uint64_t owed)
      : saved_(read_state), switched_(read_state.reader != stream) {
    if (switched_) {
      read_state.reader = stream;
      read_state.owed = 0;
      read_state.unbacked = 0;
    }
    ++read_state.depth;
    read_state.owed += owed;
  }
  ~NestedReadScope() {
    --read_state.depth;
    read_state.owed = saved_.owed;
    // Zero elements handed out inside stay counted for the rest of the
    // message.
    if (switched_) {
      read_state.reader = saved_.reader;
      read_state.unbacked = saved_.unbacked;
    }
    if (read_state.depth == 0) {
      read_state = ReadState();
    }
  }
  NestedReadScope(const NestedReadScope&) = delete;
  NestedReadScope& operator=(const NestedReadScope&) = delete;

  // An item is about to be read: it no longer counts as owed to itself.
  static void TakeOwed(uint64_t bytes) { read_state.owed -= bytes; }

 private:
  const ReadState saved_;
  const bool switched_;
};

void ReportInvalidRead() { std::cerr << "Invalid read in StandardCodecByteStreamReader\n"; }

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

// Reads elements of T from unaligned bytes, so that a vector can be built
// straight from the message in one pass.
template <typename T>
class UnalignedElements {
 public:
  using iterator_category = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = std::ptrdiff_t;
  using pointer = const T*;
  using reference = T;

  explicit UnalignedElements(const uint8_t* bytes) : bytes_(bytes) {}

  T operator*() const {
    T element;
    std::memcpy(&element, bytes_, sizeof(T));
    return element;
  }
  T operator[](difference_type index) const { return *(*this + index); }
  UnalignedElements& operator++() {
    bytes_ += sizeof(T);
    return *this;
  }
  UnalignedElements operator++(int) {
    UnalignedElements before = *this;
    ++*this;
    return before;
  }
  UnalignedElements& operator--() {
    bytes_ -= sizeof(T);
    return *this;
  }
  UnalignedElements operator--(int) {
    UnalignedElements before = *this;
    --*this;
    return before;
  }
  UnalignedElements& operator+=(difference_type count) {
    bytes_ += count * static_cast<difference_type>(sizeof(T));
    return *this;
  }
  UnalignedElements& operator-=(difference_type count) { return *this += -count; }
  friend UnalignedElements operator+(UnalignedElements it, difference_type count) {
    return it += count;
  }
  friend UnalignedElements operator+(difference_type count, UnalignedElements it) {
    return it += count;
  }
  friend UnalignedElements operator-(UnalignedElements it, difference_type count) {
    return it -= count;
  }
  friend difference_type operator-(const UnalignedElements& a, const UnalignedElements& b) {
    return (a.bytes_ - b.bytes_) / static_cast<difference_type>(sizeof(T));
  }
  friend bool operator==(const UnalignedElements& a, const UnalignedElements& b) {
    return a.bytes_ == b.bytes_;
  }
  friend bool operator!=(const UnalignedElements& a, const UnalignedElements& b) {
    return a.bytes_ != b.bytes_;
  }
  friend bool operator<(const UnalignedElements& a, const UnalignedElements& b) {
    return a.bytes_ < b.bytes_;
  }
  friend bool operator>(const UnalignedElements& a, const UnalignedElements& b) {
    return a.bytes_ > b.bytes_;
  }
  friend bool operator<=(const UnalignedElements& a, const UnalignedElements& b) {
    return a.bytes_ <= b.bytes_;
  }
  friend bool operator>=(const UnalignedElements& a, const UnalignedElements& b) {
    return a.bytes_ >= b.bytes_;
  }

 private:
  const uint8_t* bytes_;
};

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

template <typename T>
std::vector<T> ReadTypedArray(ByteStreamReader* stream, size_t count, uint8_t alignment) {
  stream->ReadAlignment(alignment);
  const size_t byte_count = count * sizeof(T);
  if (const uint8_t* body = stream->TakeBytesInPlace(byte_count)) {
    // Elements sit aligned relative to the message start, so with the usual
    // (allocated, hence aligned) message buffer they are aligned in memory as
    // well and go over as one block copy. Otherwise they are taken one by one.
    if (reinterpret_cast<uintptr_t>(body) % alignof(T) == 0) {
      const T* first = reinterpret_cast<const T*>(body);
      return std::vector<T>(first, first + count);
    }
    return std::vector<T>(UnalignedElements<T>(body), UnalignedElements<T>(body + byte_count));
  }
  // The fallback of a reader without views, or of missing bytes: zero
  // elements, overwritten only when the read succeeds.
  const size_t remaining = stream->BytesRemaining();
  if (read_state.depth > 0 && read_state.reader == stream &&
      remaining != ByteStreamReader::kUnknownRemaining && remaining < byte_count) {
    read_state.unbacked += byte_count;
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
  std::cerr << "Value too large for StandardCodecSerializer::WriteValue: more than "
            << StandardCodecSerializer::kMaxSize << " elements; written as null.\n";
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
          std::cerr << "Unhandled custom type in StandardCodecSerializer::WriteValue. "
                       "Custom types require codec extensions.\n";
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
        ReportInvalidRead();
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
      if (!CountFits(*stream, count, 4, UnbackedIn(stream))) {
        ReportInvalidRead();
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
      if (!CountFits(*stream, count, 8, UnbackedIn(stream))) {
        ReportInvalidRead();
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
      if (read_state.depth >= kMaxNestingDepth) {
        std::cerr << "Nesting too deep in StandardCodecSerializer::ReadValueOfType: more than "
                  << kMaxNestingDepth << " levels of lists and maps; read as null.\n";
        return EncodableValue();
      }
      const size_t count = ReadSize(stream);
      const size_t bytes_per_entry = is_map ? 2 : 1;
      if (!CountFits(*stream, count, bytes_per_entry, OwedIn(stream))) {
        ReportInvalidRead();
        return is_map ? EncodableValue(EncodableMap()) : EncodableValue(EncodableList());
      }
      NestedReadScope scope(stream, static_cast<uint64_t>(count) * bytes_per_entry);
      if (!is_map) {
        EncodableList list;
        // Reserved at once for counts the message can hold; a reader that
        // cannot tell its length grows the list as items arrive.
        const bool bounded = stream->BytesRemaining() != ByteStreamReader::kUnknownRemaining;
        list.reserve(bounded ? count : std::min<size_t>(count, 1024));
        for (size_t i = 0; i < count; ++i) {
          NestedReadScope::TakeOwed(1);
          list.push_back(ReadValueOfType(stream->ReadByte(), stream));
        }
        return EncodableValue(std::move(list));
      }
      EncodableMap map;
      for (size_t i = 0; i < count; ++i) {
        NestedReadScope::TakeOwed(1);
        EncodableValue key = ReadValueOfType(stream->ReadByte(), stream);
        NestedReadScope::TakeOwed(1);
        EncodableValue value = ReadValueOfType(stream->ReadByte(), stream);
        // Keys arrive in ascending order from a well-behaved writer, so the
        // end is the place to look first. The first of equal keys stays.
        map.emplace_hint(map.end(), std::move(key), std::move(value));
      }
      return EncodableValue(std::move(map));
    }
    default:
      std::cerr << "Unknown type in StandardCodecSerializer::ReadValueOfType: "
                << static_cast<int>(type) << "\n";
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
