/*
 * Pins the wire format of StandardCodecSerializer in both directions. Tables pair values with
 * exact bytes; most tests encode or decode through shared helpers and compare the value, the
 * cursor, the diagnostic text and the failed flag. Where offsets, memory position or shared use
 * matter, tests drive a reader or writer directly, and the reads must then follow the order of the
 * writes. Two derived serializers add their own type bytes to show that nested items return to the
 * overrides and that an embedded message has its own reader. The last test runs one instance from
 * several threads.
 */
#include "channel_codec/standard_codec_serializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/log_capture.h"
#include "channel_codec/testing/codec_test_support.h"

namespace flutter {
namespace {

using quorva_testing::Bytes;
using quorva_testing::Decode;
using quorva_testing::Decoded;
using quorva_testing::Encode;
using quorva_testing::Hex;
using quorva_testing::kInvalidRead;
using quorva_testing::Lines;

// The parameter type picks the variant's alternative. A bare literal such as 1 is an int and would
// not select the 64-bit one.
EncodableValue I32(int32_t value) { return EncodableValue(value); }
EncodableValue I64(int64_t value) { return EncodableValue(value); }

// One row of the format table. The name only labels failures; the hex text is both what writing
// must produce and what reading starts from.
struct ByteForm {
  const char* name;
  EncodableValue value;
  std::string hex;
};

// Values and their exact bytes as whole messages (starting at offset 0).
std::vector<ByteForm> ByteForms() {
  // Padding depends on the offset, so it can be checked by hand. An int32 array has its type at 0
  // and count at 1, then two zero bytes up to offset 4. In the list that aligns inside, the
  // double's type byte is at 3, so four zero bytes lead to offset 8. Map entries are listed here
  // out of order on purpose: they are written by key alternative first, then by value within one
  // alternative.
  return {
      {"null", EncodableValue(), "00"},
      {"true", EncodableValue(true), "01"},
      {"false", EncodableValue(false), "02"},
      {"int32 -2", I32(-2), "03 fe ff ff ff"},
      {"int32 max", I32(std::numeric_limits<int32_t>::max()), "03 ff ff ff 7f"},
      {"int64 1", I64(1), "04 01 00 00 00 00 00 00 00"},
      {"int64 min", I64(std::numeric_limits<int64_t>::min()), "04 00 00 00 00 00 00 00 80"},
      {"float64 1.0", EncodableValue(1.0), "06 00 00 00 00 00 00 00 00 00 00 00 00 00 f0 3f"},
      {"float64 -0.0", EncodableValue(-0.0), "06 00 00 00 00 00 00 00 00 00 00 00 00 00 00 80"},
      {"string abc", EncodableValue("abc"), "07 03 61 62 63"},
      {"empty string", EncodableValue(""), "07 00"},
      {"string not UTF-8", EncodableValue(std::string("\xff\x00", 2)), "07 02 ff 00"},
      {"byte array", EncodableValue(std::vector<uint8_t>{0, 0x80, 0xff}), "08 03 00 80 ff"},
      {"empty byte array", EncodableValue(std::vector<uint8_t>{}), "08 00"},
      {"int32 array", EncodableValue(std::vector<int32_t>{7}), "09 01 00 00 07 00 00 00"},
      {"int64 array", EncodableValue(std::vector<int64_t>{-1, 2}),
       "0a 02 00 00 00 00 00 00 ff ff ff ff ff ff ff ff 02 00 00 00 00 00 00 00"},
      {"float64 array", EncodableValue(std::vector<double>{0.5}),
       "0b 01 00 00 00 00 00 00 00 00 00 00 00 00 e0 3f"},
      {"float32 array", EncodableValue(std::vector<float>{1.0f, -2.0f}),
       "0e 02 00 00 00 00 80 3f 00 00 00 c0"},
      {"list of int32 and string", EncodableValue(EncodableList{I32(1), EncodableValue("a")}),
       "0c 02 03 01 00 00 00 07 01 61"},
      // Empty typed arrays are padded like others, since the reader aligns
      // for them too.
      {"empty int32 array", EncodableValue(std::vector<int32_t>{}), "09 00 00 00"},
      {"empty float64 array", EncodableValue(std::vector<double>{}), "0b 00 00 00 00 00 00 00"},
      {"list with an unaligned empty float64 array",
       EncodableValue(
           EncodableList{EncodableValue(true), EncodableValue(std::vector<double>{}), I32(5)}),
       "0c 03 01 0b 00 00 00 00 03 05 00 00 00"},
      {"list of empty int32 array and int32",
       EncodableValue(EncodableList{EncodableValue(std::vector<int32_t>{}), I32(5)}),
       "0c 02 09 00 03 05 00 00 00"},
      {"list aligning inside",
       EncodableValue(EncodableList{EncodableValue(true), EncodableValue(2.5)}),
       "0c 02 01 06 00 00 00 00 00 00 00 00 00 00 04 40"},
      {"empty list", EncodableValue(EncodableList{}), "0c 00"},
      {"map path", EncodableValue(EncodableMap{{EncodableValue("path"), EncodableValue("a.exe")}}),
       "0d 01 07 04 70 61 74 68 07 05 61 2e 65 78 65"},
      {"map keys across alternatives",
       EncodableValue(EncodableMap{{EncodableValue("b"), EncodableValue()},
                                   {I32(5), EncodableValue()},
                                   {EncodableValue("a"), EncodableValue(true)},
                                   {EncodableValue(EncodableList{}), EncodableValue()},
                                   {EncodableValue(false), EncodableValue()},
                                   {EncodableValue(), I32(0)}}),
       "0d 06 00 03 00 00 00 00 02 00 03 05 00 00 00 00 07 01 61 01 07 01 62 00 0c 00 00"},
      {"nested map in list",
       EncodableValue(EncodableList{EncodableValue(EncodableMap{{I32(1), EncodableValue()}})}),
       "0c 01 0d 01 03 01 00 00 00 00"},
  };
}

TEST(StandardCodecSerializerTest, WritesAndReadsEachAlternativeByteForByte) {
  for (const ByteForm& form : ByteForms()) {
    SCOPED_TRACE(form.name);
    const std::vector<uint8_t> bytes = Bytes(form.hex);
    // Comparing hex text makes a failure print readable bytes. It also pins what a comparison of
    // numbers can miss: -0.0 equals 0.0 as a double, but its last byte is 80.
    EXPECT_EQ(Hex(Encode(form.value)), Hex(bytes));
    const Decoded decoded = Decode(bytes);
    EXPECT_EQ(decoded.value, form.value);
    // States the alternative on its own, so that an int64 1 read back as an int32 shows up as a
    // type mismatch.
    EXPECT_EQ(decoded.value.index(), form.value.index());
    // The cursor must land exactly on the end. A reader that skipped padding or left bytes behind
    // would misread the next item in a larger message.
    EXPECT_EQ(decoded.cursor, bytes.size());
    EXPECT_EQ(decoded.diagnostics, "");
    EXPECT_FALSE(decoded.failed);
  }
}

// The sizes sit on both sides of each change of form. 253 is the last to fit one byte, since 254
// and 255 are the markers for the longer forms, and 65535 is the last to fit two bytes after a
// marker. 70000 is 0x11170, hence 70 11 01 00.
TEST(StandardCodecSerializerTest, SizeFieldsUseTheShortestFormAndReadLongerOnes) {
  struct Case {
    size_t size;
    std::string field;
  };
  const Case cases[] = {{0, "00"},
                        {253, "fd"},
                        {254, "fe fe 00"},
                        {255, "fe ff 00"},
                        {65535, "fe ff ff"},
                        {65536, "ff 00 00 01 00"},
                        {70000, "ff 70 11 01 00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const EncodableValue text(std::string(c.size, 'x'));
    const std::vector<uint8_t> bytes = Encode(text);
    const std::vector<uint8_t> field = Bytes(c.field);
    // One type byte, the size field and one byte per character. This is an ASSERT because the
    // slice below would run past the end of a shorter result.
    ASSERT_EQ(bytes.size(), 1 + field.size() + c.size);
    EXPECT_EQ(Hex(std::vector<uint8_t>(bytes.begin() + 1, bytes.begin() + 1 + field.size())),
              Hex(field));
    const Decoded decoded = Decode(bytes);
    EXPECT_EQ(decoded.value, text);
    EXPECT_EQ(decoded.cursor, bytes.size());
  }

  // The reader goes by the marker alone.
  const std::vector<std::string> longer_forms = {"07 fe 05 00 68 65 6c 6c 6f",
                                                 "07 ff 05 00 00 00 68 65 6c 6c 6f"};
  // Both messages give the length 5 in a longer form than needed. The writer would use 07 05, so
  // these are only read and not compared with an encoding.
  for (const std::string& hex : longer_forms) {
    const Decoded decoded = Decode(Bytes(hex));
    EXPECT_EQ(decoded.value, EncodableValue("hello")) << hex;
    EXPECT_EQ(decoded.diagnostics, "");
  }
}

TEST(StandardCodecSerializerTest, AlignsRelativeToTheMessageStart) {
  // A 64-bit float and a 32-bit integer array after a prefix of 0 to 8 bytes
  // already in the buffer (an envelope byte, say).
  for (size_t prefix = 0; prefix <= 8; ++prefix) {
    SCOPED_TRACE("prefix " + std::to_string(prefix));
    // The writer appends to a vector that already has contents, and offsets count from the start
    // of that vector, not from where the writer began.
    std::vector<uint8_t> bytes(prefix, 0xAA);
    ByteBufferStreamWriter writer(&bytes);
    const auto& serializer = StandardCodecSerializer::GetInstance();
    serializer.WriteValue(EncodableValue(1.5), &writer);
    // The type byte follows the prefix, and the sum is rounded up to a multiple of 8. Prefix 0
    // gives 8 / 8 * 8 = 8, prefix 7 gives 15 / 8 * 8 = 8, and prefix 8 gives 16 / 8 * 8 = 16.
    const size_t float_at = (prefix + 1 + 7) / 8 * 8;
    ASSERT_EQ(bytes.size(), float_at + 8);
    double number;
    // The copy avoids reading a double through a pointer into a byte vector.
    std::memcpy(&number, &bytes[float_at], 8);
    EXPECT_EQ(number, 1.5);

    serializer.WriteValue(EncodableValue(std::vector<int32_t>{9}), &writer);
    // After the double come a type byte and a one-byte count, then rounding up to 4 and one
    // element of 4 bytes. With prefix 0 that is (16 + 2 + 3) / 4 * 4 + 4 = 24.
    EXPECT_EQ(bytes.size(), (float_at + 8 + 2 + 3) / 4 * 4 + 4);
    // The element 9 is stored low byte first, so its last byte is 0 and the 9 stands four bytes
    // from the end.
    EXPECT_EQ(bytes.back(), 0);
    EXPECT_EQ(bytes[bytes.size() - 4], 9);

    ByteBufferStreamReader reader(bytes.data(), bytes.size());
    // The reader has to step over the prefix rather than start behind it. Starting behind it would
    // shift the offsets it aligns to, and the padding would no longer match.
    for (size_t i = 0; i < prefix; ++i) reader.ReadByte();
    EXPECT_EQ(serializer.ReadValue(&reader), EncodableValue(1.5));
    EXPECT_EQ(serializer.ReadValue(&reader), EncodableValue(std::vector<int32_t>{9}));
    EXPECT_EQ(reader.position(), bytes.size());
  }
}

TEST(StandardCodecSerializerTest, ReadsTypedArraysWhereverTheMessageLiesInMemory) {
  const EncodableValue message(EncodableList{
      EncodableValue(std::vector<int32_t>{-1, 7}), EncodableValue(std::vector<double>{0.5, -3}),
      EncodableValue(std::vector<float>{2.5f}), EncodableValue(std::vector<int64_t>{1, -2})});
  const std::vector<uint8_t> bytes = Encode(message);
  for (size_t shift = 0; shift < 8; ++shift) {
    // The reader starts at storage.data() + shift, so message offset 0 falls on eight successive
    // addresses. The elements are aligned within the message but mostly not in memory, and reading
    // must not rely on their addresses.
    std::vector<uint8_t> storage(shift, 0xEE);
    storage.insert(storage.end(), bytes.begin(), bytes.end());
    ByteBufferStreamReader reader(storage.data() + shift, bytes.size());
    EXPECT_EQ(StandardCodecSerializer::GetInstance().ReadValue(&reader), message) << shift;
    EXPECT_EQ(reader.position(), bytes.size());
  }
}

TEST(StandardCodecSerializerTest, ReadsWhatIsOnlyEverRead) {
  struct Case {
    const char* hex;
    EncodableValue value;
  };
  // These messages are not what the writer would produce for the same values: a string is written
  // with type 0x07, a map has no repeated keys, and its keys come out sorted. A round trip by
  // bytes would therefore not match, so only the read is checked.
  const Case cases[] = {
      // Type 0x05 reads as a string.
      {"05 01 41", EncodableValue("A")},
      // The first of equal keys stays.
      {"0d 02 07 01 61 03 01 00 00 00 07 01 61 03 02 00 00 00",
       EncodableValue(EncodableMap{{EncodableValue("a"), I32(1)}})},
      // Keys out of order are sorted in.
      {"0d 02 07 01 62 00 07 01 61 01",
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(true)},
                                   {EncodableValue("b"), EncodableValue()}})},
  };
  for (const Case& c : cases) {
    const Decoded decoded = Decode(Bytes(c.hex));
    EXPECT_EQ(decoded.value, c.value) << c.hex;
    // A dropped duplicate still has to be consumed in full, both key and value, or the cursor
    // would stop short of the end.
    EXPECT_EQ(decoded.cursor, Bytes(c.hex).size()) << c.hex;
    EXPECT_EQ(decoded.diagnostics, "") << c.hex;
  }
}

TEST(StandardCodecSerializerTest, NaNAndInfinitiesKeepTheirBits) {
  const double special[] = {
      std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
      -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::denorm_min()};
  for (double number : special) {
    const std::vector<uint8_t> bytes = Encode(EncodableValue(std::vector<double>{number, number}));
    const Decoded decoded = Decode(bytes);
    // NaN is not equal to itself as a double, so the result is encoded again and the bytes are
    // compared. The smallest denormal is included because flushing it to zero would lose its
    // single set bit.
    EXPECT_EQ(Hex(Encode(decoded.value)), Hex(bytes));
  }
}

// A NaN key orders after every number, so a map with one keeps every entry
// and writes the NaN key last.
TEST(StandardCodecSerializerTest, AMapWithANaNKeyKeepsEveryEntry) {
  // Only six zero bytes follow the type here, because the later keys start at offsets 17 and 33
  // and their numbers at 24 and 40. The first key starts at offset 2 and needs five.
  const std::string kFloat64 = "06 00 00 00 00 00 00";  // type byte and padding at 17, 33
  const std::string kOne = "00 00 00 00 00 00 f0 3f";
  const std::string kTwo = "00 00 00 00 00 00 00 40";
  const std::string kNaN = "00 00 00 00 00 00 f8 7f";
  // {1.0: true, NaN: false, 2.0: null}, keys in the order a peer wrote them.
  const std::vector<uint8_t> bytes = Bytes("0d 03 06 00 00 00 00 00" + kOne + "01" + kFloat64 +
                                           kNaN + "02" + kFloat64 + kTwo + "00");
  const Decoded decoded = Decode(bytes);
  EXPECT_EQ(decoded.cursor, bytes.size());
  EXPECT_EQ(decoded.diagnostics, "");
  const auto& map = std::get<EncodableMap>(decoded.value);
  // With the plain < of double, NaN is neither below nor above 1.0, so the map would take the two
  // for the same key and drop the second. Three entries show that NaN has a place of its own.
  ASSERT_EQ(map.size(), 3u);
  EXPECT_EQ(map.at(EncodableValue(1.0)), EncodableValue(true));
  EXPECT_EQ(map.at(EncodableValue(2.0)), EncodableValue());
  // The lookup uses a NaN made here, not the key that was read, so it succeeds only if the
  // ordering treats the two as equivalent.
  EXPECT_EQ(map.at(EncodableValue(std::numeric_limits<double>::quiet_NaN())),
            EncodableValue(false));
  // The message had the order 1.0, NaN, 2.0. Written again, 2.0 comes before NaN, and each key
  // keeps its own value.
  EXPECT_EQ(Hex(Encode(decoded.value)),
            Hex(Bytes("0d 03 06 00 00 00 00 00" + kOne + "01" + kFloat64 + kTwo + "00" + kFloat64 +
                      kNaN + "02")));
}

// Malformed messages: each row is a whole message, the value it reads as,
// where the cursor ends and the diagnostic lines written. None of these stops
// the read: the reader is not left failed.
TEST(StandardCodecSerializerTest, MalformedMessagesReadAsTheirFallbacks) {
  // The type byte is printed in decimal, so 0x0f appears as 15 and 0x80 as 128.
  const std::string kUnknown = "Unknown type in StandardCodecSerializer::ReadValueOfType: ";
  struct Case {
    const char* name;
    const char* hex;
    EncodableValue value;
    size_t cursor;
    std::string diagnostics;
  };
  // A number that does not fit is not taken in part: after 03 01 02 the cursor stays at 1 and the
  // value is 0. Alignment does move the cursor, even beyond the end, so a lone 06 ends at 8. In
  // the array that fits only before alignment, four bytes remain at offset 2 but two at offset 4,
  // so its element reads as 0. In the list that runs out, the double aligns to 8, and it and the
  // two items after it write a line each.
  const Case cases[] = {
      {"empty message", "", EncodableValue(), 0, Lines(kInvalidRead)},
      {"int32 with two of four bytes", "03 01 02", I32(0), 1, Lines(kInvalidRead)},
      {"int64 with one byte", "04 01", I64(0), 1, Lines(kInvalidRead)},
      {"float64 alone aligns past the end", "06", EncodableValue(0.0), 8, Lines(kInvalidRead)},
      {"float64 short after alignment", "06 00 00 00 00 00 00 00 00 f0 3f", EncodableValue(0.0), 8,
       Lines(kInvalidRead)},
      {"string without size", "07", EncodableValue(""), 1, Lines(kInvalidRead)},
      {"two-byte size cut short", "07 fe 01", EncodableValue(""), 2, Lines(kInvalidRead)},
      {"four-byte size cut short", "08 ff 01 00", EncodableValue(std::vector<uint8_t>{}), 2,
       Lines(kInvalidRead)},
      {"empty int32 array without padding aligns past the end", "09 00",
       EncodableValue(std::vector<int32_t>{}), 4, Lines(kInvalidRead)},
      {"empty float64 array without padding aligns past the end", "0b 00",
       EncodableValue(std::vector<double>{}), 8, Lines(kInvalidRead)},
      {"empty float32 array ending exactly aligned", "0c 01 0e 00",
       EncodableValue(EncodableList{EncodableValue(std::vector<float>{})}), 4, ""},
      {"int32 array fits before alignment, not after", "09 01 07 00 00 00",
       EncodableValue(std::vector<int32_t>{0}), 4, Lines(kInvalidRead)},
      {"list whose items run out", "0c 03 06 01 01",
       EncodableValue(EncodableList{EncodableValue(0.0), EncodableValue(), EncodableValue()}), 8,
       Lines(kInvalidRead, 3)},
      {"map whose entries run out", "0d 02 00 06 00 00",
       EncodableValue(EncodableMap{{EncodableValue(), EncodableValue(0.0)}}), 8,
       Lines(kInvalidRead, 3)},
      {"unknown type 0x0f", "0f 01", EncodableValue(), 1, Lines(kUnknown + "15")},
      {"unknown type 0xff", "ff", EncodableValue(), 1, Lines(kUnknown + "255")},
      {"unknown type inside a list", "0c 02 80 01",
       EncodableValue(EncodableList{EncodableValue(), EncodableValue(true)}), 4,
       Lines(kUnknown + "128")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = Decode(Bytes(c.hex));
    EXPECT_EQ(decoded.value, c.value);
    // The fallback has to keep the type that was announced: a cut-off int32 is an int32 of 0 and
    // not null.
    EXPECT_EQ(decoded.value.index(), c.value.index());
    EXPECT_EQ(decoded.cursor, c.cursor);
    EXPECT_EQ(decoded.diagnostics, c.diagnostics);
    // A short read is reported but leaves the reader usable, which is why the items after it still
    // get their fallback values.
    EXPECT_FALSE(decoded.failed);
  }
}

TEST(StandardCodecSerializerTest, CustomValueIsWrittenAsNullWithALine) {
  std::vector<uint8_t> bytes;
  ByteBufferStreamWriter writer(&bytes);
  quorva_testing::ScopedLogCapture log;
  // The custom value is the first of two items, so the test also shows that the item after it is
  // still written.
  StandardCodecSerializer::GetInstance().WriteValue(
      EncodableValue(EncodableList{EncodableValue(CustomEncodableValue(3)), I32(1)}), &writer);
  EXPECT_EQ(log.text(), Lines("Unhandled custom type in StandardCodecSerializer::WriteValue. "
                              "Custom types require codec extensions."));
  // The count stays 2 and a null byte stands in for the custom value. Leaving the item out would
  // make the count wrong and shift what follows.
  EXPECT_EQ(Hex(bytes), Hex(Bytes("0c 02 00 03 01 00 00 00")));
}

// A serializer that adds a type of its own: a point of two 32-bit integers
// under type 0x80, held as a custom value.
struct Point {
  int32_t x;
  int32_t y;
};

// Both overrides deal with their own case and hand the rest to the base class. The base writes and
// reads nested items through the virtual functions, so a point deep inside a map comes back here.
class PointSerializer : public StandardCodecSerializer {
 public:
  void WriteValue(const EncodableValue& value, ByteStreamWriter* stream) const override {
    if (const auto* custom = std::get_if<CustomEncodableValue>(&value)) {
      // The cast to a reference throws std::bad_any_cast if the custom value holds anything other
      // than a Point, so this serializer suits only messages whose custom values are points.
      const Point& point = std::any_cast<const Point&>(custom->value());
      stream->WriteByte(0x80);
      WriteSize(2, stream);
      // The coordinates are whole items with their own type bytes. A point thus takes 1 + 1 + 5 +
      // 5 = 12 bytes.
      StandardCodecSerializer::WriteValue(I32(point.x), stream);
      StandardCodecSerializer::WriteValue(I32(point.y), stream);
      return;
    }
    StandardCodecSerializer::WriteValue(value, stream);
  }

  // Exposes the size helpers.
  using StandardCodecSerializer::ReadSize;
  using StandardCodecSerializer::WriteSize;

 protected:
  EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
    // The caller has already taken the type byte, so it is passed on as an argument and the stream
    // stands at the payload.
    if (type != 0x80) {
      return StandardCodecSerializer::ReadValueOfType(type, stream);
    }
    // The size field must be read even though its value is known, or the first coordinate would be
    // read from the wrong byte.
    EXPECT_EQ(ReadSize(stream), 2u);
    // Reads mirror the order of writing, x before y. std::get throws if an item is not an int32.
    const int32_t x = std::get<int32_t>(ReadValue(stream));
    const int32_t y = std::get<int32_t>(ReadValue(stream));
    return EncodableValue(CustomEncodableValue(Point{x, y}));
  }
};

TEST(StandardCodecSerializerTest, DerivedSerializerHandlesNestedValuesOfItsOwnType) {
  const PointSerializer serializer;
  const EncodableValue message(EncodableList{EncodableValue(
      EncodableMap{{EncodableValue("at"), EncodableValue(CustomEncodableValue(Point{3, -4}))}})});
  const std::vector<uint8_t> bytes = Encode(message, serializer);
  // After the list, map and key headers, 80 02 opens the point. Then come 03 with 03 00 00 00 for
  // 3, and 03 with fc ff ff ff for -4.
  EXPECT_EQ(Hex(bytes), Hex(Bytes("0c 01 0d 01 07 02 61 74 80 02 03 03 00 00 00 03 fc ff ff ff")));

  const Decoded decoded = Decode(bytes, serializer);
  EXPECT_EQ(decoded.diagnostics, "");
  // Unwraps the result layer by layer. std::get and at throw when a layer has another type or the
  // key is absent, so a wrong shape fails the test here.
  const auto& map = std::get<EncodableMap>(std::get<EncodableList>(decoded.value)[0]);
  const auto& custom = std::get<CustomEncodableValue>(map.at(EncodableValue("at")));
  const Point& point = std::any_cast<const Point&>(custom.value());
  EXPECT_EQ(point.x, 3);
  EXPECT_EQ(point.y, -4);
}

// A serializer whose type 0x81 carries a whole message of its own: a size
// field, then that many bytes, read through a reader of their own.
class EmbeddingSerializer : public StandardCodecSerializer {
 protected:
  EncodableValue ReadValueOfType(uint8_t type, ByteStreamReader* stream) const override {
    if (type != 0x81) {
      return StandardCodecSerializer::ReadValueOfType(type, stream);
    }
    // The size counts bytes of the embedded message, not items.
    const size_t size = ReadSize(stream);
    const uint8_t* bytes = stream->TakeBytesInPlace(size);
    // No pointer means the bytes could not be taken, and the item then reads as null.
    if (bytes == nullptr) {
      return EncodableValue();
    }
    // This reader counts offsets and nesting levels from the first embedded byte. It reads from
    // the outer message's memory, so that memory has to stay valid until the value is complete.
    ByteBufferStreamReader embedded(bytes, size);
    // Going through ReadValue, not the base class's payload reader, takes the embedded type byte
    // first and lets type 0x81 appear again inside.
    return ReadValue(&embedded);
  }
};

TEST(StandardCodecSerializerTest, AMessageReadInsideAnotherHasItsOwnBounds) {
  const EmbeddingSerializer serializer;
  {
    // The embedded list may use every byte of its own message, although the
    // outer list still needs a byte for its second item.
    const Decoded decoded = Decode(Bytes("0c 02 81 04 0c 02 00 01 0c 01 00"), serializer);
    EXPECT_EQ(decoded.value,
              EncodableValue(EncodableList{
                  EncodableValue(EncodableList{EncodableValue(), EncodableValue(true)}),
                  EncodableValue(EncodableList{EncodableValue()})}));
    EXPECT_EQ(decoded.diagnostics, "");
    EXPECT_FALSE(decoded.failed);
  }
  {
    // 100 levels in an embedded message at level 100 of the outer one: each
    // message counts its own levels.
    std::vector<uint8_t> inner;
    // Inner and outer each have 100 levels, below the limit of 128, but 200 together. If the two
    // shared one count, the read would fail.
    for (int i = 0; i < 100; ++i) inner.insert(inner.end(), {0x0c, 0x01});
    inner.push_back(0x01);
    std::vector<uint8_t> outer;
    for (int i = 0; i < 100; ++i) outer.insert(outer.end(), {0x0c, 0x01});
    // The inner message has 100 * 2 + 1 = 201 bytes, which is below 254 and so fits a one-byte
    // size field.
    outer.insert(outer.end(), {0x81, static_cast<uint8_t>(inner.size())});
    outer.insert(outer.end(), inner.begin(), inner.end());
    const Decoded decoded = Decode(outer, serializer);
    EXPECT_EQ(decoded.cursor, outer.size());
    EXPECT_EQ(decoded.diagnostics, "");
    EXPECT_FALSE(decoded.failed);
  }
  {
    // A count the embedded message cannot hold fails its reader only; the
    // outer message reads on.
    const Decoded decoded = Decode(Bytes("0c 02 81 02 0c 05 01"), serializer);
    // The inner list claims five items with no bytes left, so it reads as an empty list. The outer
    // cursor is already past the embedded bytes, and the 01 after them reads as true.
    EXPECT_EQ(decoded.value,
              EncodableValue(EncodableList{EncodableValue(EncodableList{}), EncodableValue(true)}));
    EXPECT_EQ(decoded.diagnostics, Lines(kInvalidRead));
    EXPECT_FALSE(decoded.failed);
  }
}

TEST(StandardCodecSerializerTest, SizeFieldRefusesCountsBeyondFourBytes) {
  // WriteSize is protected in the base class; this derived class makes it public, so it can be
  // called here directly.
  const PointSerializer serializer;
  std::vector<uint8_t> bytes;
  ByteBufferStreamWriter writer(&bytes);
  EXPECT_TRUE(serializer.WriteSize(4294967295u, &writer));
  // 4294967295 is the largest count: the marker ff, then four bytes of ff.
  EXPECT_EQ(Hex(bytes), "ff ff ff ff ff");
  // Where size_t has 32 bits, 2^32 cannot be expressed and the cast would turn it into 0, so the
  // refusal can only be tested with a wider size_t.
  if (sizeof(size_t) > 4) {
    const uint64_t too_large = uint64_t{1} << 32;
    EXPECT_FALSE(serializer.WriteSize(static_cast<size_t>(too_large), &writer));
    EXPECT_EQ(bytes.size(), 5u);  // nothing appended
  }
}

TEST(StandardCodecSerializerTest, OneSharedInstanceServesManyThreads) {
  const EncodableValue message(EncodableList{
      EncodableValue(
          EncodableMap{{EncodableValue("k"), EncodableValue(std::vector<double>{1, 2})}}),
      EncodableValue(EncodableList{EncodableValue(EncodableList{I64(7)})})});
  const std::vector<uint8_t> expected = Encode(message);

  // Both vectors get their full length before the threads start, and each thread writes only the
  // element at its own index, so they need no lock.
  std::vector<const StandardCodecSerializer*> instances(8, nullptr);
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < instances.size(); ++t) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // The rest is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      instances[t] = &StandardCodecSerializer::GetInstance();
      for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> bytes;
        ByteBufferStreamWriter writer(&bytes);
        instances[t]->WriteValue(message, &writer);
        ByteBufferStreamReader reader(bytes.data(), bytes.size());
        // The threads only count mismatches, and the expectations run on the main thread after the
        // joins.
        if (bytes != expected || instances[t]->ReadValue(&reader) != message) ++mismatches[t];
      }
    });
  }
  // The joins come before the results are looked at. Reading the vectors earlier would race with
  // the threads still writing them.
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < instances.size(); ++t) {
    EXPECT_EQ(instances[t], &StandardCodecSerializer::GetInstance());
    EXPECT_EQ(mismatches[t], 0);
  }
}

}  // namespace
}  // namespace flutter
