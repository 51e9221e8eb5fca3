// Messages built to make the reader allocate, recurse or report without
// bound. Each must read in work, memory and output that grow with its size.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "channel_codec/standard_codec_serializer.h"
#include "channel_codec/testing/codec_test_support.h"

namespace flutter {
namespace {

using testing_support::Bytes;
using testing_support::CountLines;
using testing_support::Decode;
using testing_support::Decoded;
using testing_support::kInvalidRead;
using testing_support::Lines;

const char kTooDeep[] =
    "Nesting too deep in StandardCodecSerializer::ReadValueOfType: more than 128 levels of "
    "lists and maps; read as null.";

void AppendU32(std::vector<uint8_t>* bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The bytes a value occupies in memory, roughly: one per item, key and value,
// the element bytes of arrays and strings.
size_t Footprint(const EncodableValue& value) {
  return std::visit(
      [](const auto& content) -> size_t {
        using Content = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<Content, EncodableList>) {
          size_t total = 1;
          for (const EncodableValue& item : content) total += Footprint(item);
          return total;
        } else if constexpr (std::is_same_v<Content, EncodableMap>) {
          size_t total = 1;
          for (const auto& [key, entry] : content) total += Footprint(key) + Footprint(entry);
          return total;
        } else if constexpr (std::is_same_v<Content, std::string> ||
                             std::is_same_v<Content, std::vector<uint8_t>> ||
                             std::is_same_v<Content, std::vector<int32_t>> ||
                             std::is_same_v<Content, std::vector<int64_t>> ||
                             std::is_same_v<Content, std::vector<double>> ||
                             std::is_same_v<Content, std::vector<float>>) {
          return 1 + content.size() * sizeof(content[0]);
        } else {
          return 1;
        }
      },
      static_cast<const EncodableVariant&>(value));
}

int NestingDepth(const EncodableValue& value) {
  if (const auto* list = std::get_if<EncodableList>(&value)) {
    int deepest = 0;
    for (const EncodableValue& item : *list) deepest = std::max(deepest, NestingDepth(item));
    return deepest + 1;
  }
  if (const auto* map = std::get_if<EncodableMap>(&value)) {
    int deepest = 0;
    for (const auto& [key, entry] : *map) {
      deepest = std::max({deepest, NestingDepth(key), NestingDepth(entry)});
    }
    return deepest + 1;
  }
  return 0;
}

// A count that the rest of the message cannot hold is a failed read: the
// empty value, nothing allocated, the cursor right after the size field.
TEST(HostileMessageTest, CountsBeyondTheRemainingBytesAreRefused) {
  struct Case {
    const char* name;
    const char* hex;
    EncodableValue value;
    size_t cursor;
  };
  const Case cases[] = {
      {"list of 4294967295 items in 6 bytes", "0c ff ff ff ff ff", EncodableValue(EncodableList{}),
       6},
      {"string of 4 GiB", "07 ff ff ff ff ff 61 62 63", EncodableValue(""), 6},
      {"byte array one longer than the rest", "08 04 01 02 03",
       EncodableValue(std::vector<uint8_t>{}), 2},
      {"float64 array of 4294967295", "0b ff ff ff ff ff 00 00",
       EncodableValue(std::vector<double>{}), 6},
      {"int32 array needing 8 of 6 bytes", "09 02 00 00 01 00 00 00",
       EncodableValue(std::vector<int32_t>{}), 2},
      {"float32 array of 65535", "0e fe ff ff 00 00 00 00", EncodableValue(std::vector<float>{}),
       4},
      {"int64 array of 1 with 7 bytes", "0a 01 00 00 00 00 00 00 00",
       EncodableValue(std::vector<int64_t>{}), 2},
      {"map of 3 entries in 5 bytes", "0d 03 00 00 00 00 00", EncodableValue(EncodableMap{}), 2},
      {"list inside a list claiming the bytes its sibling needs", "0c 02 0c 02 00 00",
       EncodableValue(EncodableList{EncodableValue(EncodableList{}), EncodableValue()}), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = Decode(Bytes(c.hex));
    EXPECT_EQ(decoded.value, c.value);
    EXPECT_EQ(decoded.value.index(), c.value.index());
    EXPECT_EQ(decoded.cursor, c.cursor);
    EXPECT_EQ(decoded.diagnostics, Lines(kInvalidRead));
  }

  // At the limit the counts are accepted.
  const Decoded exact = Decode(Bytes("0d 02 00 00 00 01"));
  EXPECT_EQ(exact.value, EncodableValue(EncodableMap{{EncodableValue(), EncodableValue()}}));
  EXPECT_EQ(exact.diagnostics, "");
}

TEST(HostileMessageTest, NestingStopsAt128Levels) {
  struct Case {
    const char* name;
    std::string level;  // one level of nesting; the next level follows it
    size_t consumed;    // bytes read: 128 levels and the type byte of the next
  };
  const Case cases[] = {{"lists", "0c 01", 128 * 2 + 1}, {"maps", "0d 01 00", 128 * 3 + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> level = Bytes(c.level);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), level.begin(), level.end());
    bytes.push_back(0x00);

    const Decoded decoded = Decode(bytes);
    EXPECT_EQ(NestingDepth(decoded.value), 128);
    EXPECT_EQ(decoded.cursor, c.consumed);
    EXPECT_EQ(decoded.diagnostics, Lines(kTooDeep));
  }

  // 128 levels exactly are fine.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 128; ++i) bytes.insert(bytes.end(), {0x0c, 0x01});
  bytes.push_back(0x01);
  const Decoded decoded = Decode(bytes);
  EXPECT_EQ(NestingDepth(decoded.value), 128);
  EXPECT_EQ(decoded.cursor, bytes.size());
  EXPECT_EQ(decoded.diagnostics, "");
}

// Lists nested in lists, each declaring as many items as bytes remain after
// its size field. Were every level taken at its word, each would end up
// holding about the whole message in nulls.
TEST(HostileMessageTest, NestedCountsShareTheRemainingBytes) {
  const size_t kPadding = 64 * 1024;
  const size_t kLevels = 128;
  const size_t size = kLevels * 6 + kPadding;
  std::vector<uint8_t> bytes;
  for (size_t level = 0; level < kLevels; ++level) {
    bytes.insert(bytes.end(), {0x0c, 0xff});
    AppendU32(&bytes, static_cast<uint32_t>(size - bytes.size() - 4));
  }
  bytes.resize(size, 0x00);

  const Decoded decoded = Decode(bytes);
  EXPECT_LE(Footprint(decoded.value), 2 * size);
  EXPECT_LE(CountLines(decoded.diagnostics), size);
}

// A list of float64 arrays, each declaring as many elements as fit before its
// alignment but not after it, so each read fails and falls back to zeros.
// Were each taken at its word, every one would claim the rest of the message.
TEST(HostileMessageTest, ZeroFilledArraysDoNotClaimTheSameBytesTwice) {
  const size_t kItems = 4096;
  // Items start at 6, 16, 24, 32, ...: each type byte and size field is
  // followed by alignment padding; with a size of 7 modulo 8 every declared
  // array fits before its padding and not after.
  const size_t size = 16 + 8 * kItems + 7;
  std::vector<uint8_t> bytes = {0x0c, 0xff};
  AppendU32(&bytes, kItems);
  while (bytes.size() + 6 <= size - 7) {
    const size_t after_size_field = bytes.size() + 6;
    bytes.insert(bytes.end(), {0x0b, 0xff});
    AppendU32(&bytes, static_cast<uint32_t>((size - after_size_field) / 8));
    bytes.resize((bytes.size() + 7) / 8 * 8, 0x00);
  }
  bytes.resize(size, 0x00);

  const Decoded decoded = Decode(bytes);
  const auto& items = std::get<EncodableList>(decoded.value);
  ASSERT_EQ(items.size(), kItems);
  // The first array keeps its fallback.
  const auto& first = std::get<std::vector<double>>(items[0]);
  EXPECT_EQ(first.size(), (size - 12) / 8);
  EXPECT_LE(Footprint(decoded.value), 2 * size);
  EXPECT_LE(CountLines(decoded.diagnostics), size);
}

}  // namespace
}  // namespace flutter
