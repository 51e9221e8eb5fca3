// Messages built to make the reader allocate, recurse or report without
// bound. Each must read in work, memory and output that grow with its size.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "channel_codec/standard_codec_serializer.h"
#include "channel_codec/testing/codec_test_support.h"

namespace flutter {
namespace {

using quorva_testing::Bytes;
using quorva_testing::CountLines;
using quorva_testing::Decode;
using quorva_testing::Decoded;
using quorva_testing::kInvalidRead;
using quorva_testing::Lines;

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

// A count that the rest of the message cannot hold fails the read: the empty
// value, nothing allocated, the cursor right after the size field, and the
// lists and maps around it end with it.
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
       EncodableValue(EncodableList{EncodableValue(EncodableList{})}), 4},
      {"map key claiming the byte of its value", "0d 01 0c 02 00 00",
       EncodableValue(EncodableMap{}), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded decoded = Decode(Bytes(c.hex));
    EXPECT_EQ(decoded.value, c.value);
    EXPECT_EQ(decoded.value.index(), c.value.index());
    EXPECT_EQ(decoded.cursor, c.cursor);
    EXPECT_EQ(decoded.diagnostics, Lines(kInvalidRead));
    EXPECT_TRUE(decoded.failed);
  }

  // At the limit the counts are accepted.
  const Decoded exact = Decode(Bytes("0d 02 00 00 00 01"));
  EXPECT_EQ(exact.value, EncodableValue(EncodableMap{{EncodableValue(), EncodableValue()}}));
  EXPECT_EQ(exact.diagnostics, "");
  EXPECT_FALSE(exact.failed);
}

// The type byte of the 129th level is the last byte read: that level reads as
// null, the levels around it end with it, and the reader is left failed.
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
    EXPECT_TRUE(decoded.failed);
  }

  // 128 levels exactly are fine.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 128; ++i) bytes.insert(bytes.end(), {0x0c, 0x01});
  bytes.push_back(0x01);
  const Decoded decoded = Decode(bytes);
  EXPECT_EQ(NestingDepth(decoded.value), 128);
  EXPECT_EQ(decoded.cursor, bytes.size());
  EXPECT_EQ(decoded.diagnostics, "");
  EXPECT_FALSE(decoded.failed);
}

// Every level declares a second item after the next level. Were the refused
// level's size byte and the bytes after it read on, they would fill those
// second items.
TEST(HostileMessageTest, NothingAfterTheRefusedLevelIsRead) {
  struct Case {
    const char* name;
    std::string level;                       // its first item (or entry value) is the next level
    std::string refused_level;               // the 129th
    std::string second_item;                 // closes each of the 128 levels
    EncodableValue (*wrap)(EncodableValue);  // one level holding only its first item
  };
  const Case cases[] = {
      {"lists", "0c 02", "0c 01 00", "01",
       [](EncodableValue inner) { return EncodableValue(EncodableList{std::move(inner)}); }},
      {"maps", "0d 02 00", "0d 01 00 00", "01 01",
       [](EncodableValue inner) {
         return EncodableValue(EncodableMap{{EncodableValue(), std::move(inner)}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> level = Bytes(c.level);
    const std::vector<uint8_t> refused = Bytes(c.refused_level);
    const std::vector<uint8_t> second = Bytes(c.second_item);
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 128; ++i) bytes.insert(bytes.end(), level.begin(), level.end());
    bytes.insert(bytes.end(), refused.begin(), refused.end());
    for (int i = 0; i < 128; ++i) bytes.insert(bytes.end(), second.begin(), second.end());

    EncodableValue expected;
    for (int i = 0; i < 128; ++i) expected = c.wrap(std::move(expected));

    ByteBufferStreamReader reader(bytes.data(), bytes.size());
    quorva_testing::ScopedLogCapture log;
    const EncodableValue value = StandardCodecSerializer::GetInstance().ReadValue(&reader);
    EXPECT_TRUE(value == expected);
    EXPECT_EQ(reader.position(), 128 * level.size() + 1);
    EXPECT_TRUE(reader.failed());
    EXPECT_EQ(log.text(), Lines(kTooDeep));

    // Later reads yield null and take nothing.
    EXPECT_TRUE(StandardCodecSerializer::GetInstance().ReadValue(&reader).IsNull());
    EXPECT_EQ(reader.position(), 128 * level.size() + 1);
    EXPECT_EQ(log.text(), Lines(kTooDeep));
  }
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
// Were each taken at its word, every one would claim the rest of the message;
// the second already finds those bytes spoken for and fails the read.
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
  ASSERT_EQ(items.size(), 2u);
  // The first array keeps its fallback.
  const auto& first = std::get<std::vector<double>>(items[0]);
  EXPECT_EQ(first.size(), (size - 12) / 8);
  EXPECT_EQ(items[1], EncodableValue(std::vector<double>{}));
  EXPECT_EQ(decoded.cursor, 22u);  // right after the second array's size field
  EXPECT_EQ(decoded.diagnostics, Lines(kInvalidRead, 2));
  EXPECT_TRUE(decoded.failed);
  EXPECT_LE(Footprint(decoded.value), 2 * size);
}

// Comparing values must cost time linear in their size. Map keys are
// compared as the map is read, so a map whose keys are deeply nested and
// (nearly) equal is read in time that grows with the depth of the keys only
// if each level compares each pair of elements once. Were a level to ask
// "less" both ways round for each element, these would never finish; the
// test's time limit catches that.

// |count| copies of |hex|.
std::string Repeat(const std::string& hex, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += hex + " ";
  return text;
}

// |depth| lists, each holding the next, the innermost holding |leaf|.
std::string NestedLists(int depth, const std::string& leaf) {
  return Repeat("0c 01", depth) + leaf;
}

// |depth| maps, each with the next as its only key (value null).
std::string MapsAsKeys(int depth, const std::string& leaf) {
  return Repeat("0d 01", depth) + leaf + " " + Repeat("00", depth);
}

// |depth| maps, each with the key null and the next as its value.
std::string MapsAsValues(int depth, const std::string& leaf) {
  return Repeat("0d 01 00", depth) + leaf;
}

// Lists and maps in turn, maps holding the next level as their key.
std::string ListsAndMaps(int depth, const std::string& leaf) {
  if (depth == 0) return leaf;
  if (depth % 2 == 1) return "0c 01 " + ListsAndMaps(depth - 1, leaf);
  return "0d 01 " + ListsAndMaps(depth - 1, leaf) + " 00";
}

// A map of fewer than 254 keys, each with the value null.
std::string MapOfKeys(const std::vector<std::string>& keys) {
  std::string text = "0d " + quorva_testing::Hex({static_cast<uint8_t>(keys.size())});
  for (const std::string& key : keys) text += " " + key + " 00";
  return text;
}

TEST(HostileMessageTest, DeeplyNestedMapKeysReadInLinearTime) {
  // The outermost map is level 1, so keys nest up to 127 levels.
  const int kDeepest = StandardCodecSerializer::kMaxNestingDepth - 1;
  std::vector<std::string> near_equal;
  for (uint8_t i = 0; i < 200; ++i) {
    near_equal.push_back(NestedLists(kDeepest, "03 00 00 00 " + quorva_testing::Hex({i})));
  }
  struct Case {
    const char* name;
    std::string hex;
    size_t entries;  // equal keys: the first stays
  };
  const Case cases[] = {
      {"equal nested lists", MapOfKeys({NestedLists(kDeepest, "00"), NestedLists(kDeepest, "00")}),
       1},
      {"nested lists differing at the bottom",
       MapOfKeys({NestedLists(kDeepest, "01"), NestedLists(kDeepest, "02")}), 2},
      {"equal maps nested as keys",
       MapOfKeys({MapsAsKeys(kDeepest, "00"), MapsAsKeys(kDeepest, "00")}), 1},
      {"maps nested as keys differing at the bottom",
       MapOfKeys({MapsAsKeys(kDeepest, "01"), MapsAsKeys(kDeepest, "02")}), 2},
      {"equal maps nested as values",
       MapOfKeys({MapsAsValues(kDeepest, "00"), MapsAsValues(kDeepest, "00")}), 1},
      {"maps nested as values differing at the bottom",
       MapOfKeys({MapsAsValues(kDeepest, "02"), MapsAsValues(kDeepest, "01")}), 2},
      {"lists and maps in turn, equal",
       MapOfKeys({ListsAndMaps(kDeepest, "00"), ListsAndMaps(kDeepest, "00")}), 1},
      {"lists and maps in turn, differing at the bottom",
       MapOfKeys({ListsAndMaps(kDeepest, "02"), ListsAndMaps(kDeepest, "01")}), 2},
      {"keys of equal nested siblings",
       MapOfKeys(std::vector<std::string>(
           4, "0c 03 " + Repeat(NestedLists(kDeepest - 1, "07 01 61"), 3))),
       1},
      {"two hundred keys differing at the bottom", MapOfKeys(near_equal), near_equal.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = Bytes(c.hex);
    const Decoded decoded = Decode(bytes);
    EXPECT_EQ(decoded.cursor, bytes.size());
    EXPECT_EQ(decoded.diagnostics, "");
    const auto* map = std::get_if<EncodableMap>(&decoded.value);
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->size(), c.entries);
    EXPECT_EQ(NestingDepth(decoded.value), StandardCodecSerializer::kMaxNestingDepth);
    // Copying, comparing and writing it again are linear as well.
    const EncodableValue copy = decoded.value;
    EXPECT_EQ(copy, decoded.value);
    EXPECT_EQ(Decode(quorva_testing::Encode(copy)).value, decoded.value);
  }
}

TEST(HostileMessageTest, FuzzedMessageWithNestedNearlyEqualKeysReads) {
  const std::vector<uint8_t> bytes = quorva_testing::FuzzedNestedNearlyEqualKeys();
  // What it reads as is beside the point (it is mostly malformed); that it
  // reads at all is the test.
  const Decoded decoded = Decode(bytes);
  ASSERT_TRUE(std::holds_alternative<EncodableList>(decoded.value));
  const EncodableValue copy = decoded.value;
  EXPECT_EQ(copy, decoded.value);
  EXPECT_EQ(Decode(quorva_testing::Encode(copy)).value, decoded.value);
}

}  // namespace
}  // namespace flutter
