/*
 * Pins down the order that EncodableValue::Compare defines and that the operators and map keys
 * rely on. A table of equivalence groups in ascending order drives a check of every pair, and
 * smaller tests then show what the order means for NaN keys, custom values and mixed keys. The
 * last two tests cover deep copying, string literals and integer widening. Custom values have to
 * be compared in place throughout, because their identity is their address and a copy is a
 * different value.
 */
#include "channel_codec/encodable_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace flutter {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();
const float kFloatNaN = std::numeric_limits<float>::quiet_NaN();

// A NaN with another payload and the sign bit set.
double OtherNaN() {
  // Sign bit set, exponent bits all ones and a nonzero fraction (0x123): in the IEEE 754 format
  // that is a NaN, and its bits differ from those of quiet_NaN().
  uint64_t bits = 0xFFF0000000000123u;
  double number;
  // Copies the bit pattern; a cast would convert the integer to a number near its value instead.
  std::memcpy(&number, &bits, sizeof(number));
  return number;
}

// Compare promises only negative, zero or positive, so results are reduced to -1, 0 or 1 before
// they are checked.
int Sign(int number) { return (number > 0) - (number < 0); }

// Groups of equivalent values, the groups in strictly ascending order: a value
// compares equal to every value of its own group, less than every value of a
// later group and greater than every value of an earlier one.
std::vector<std::vector<EncodableValue>> AscendingGroups(const EncodableValue& custom) {
  using Group = std::vector<EncodableValue>;
  // The alternative index decides before any content does, so int32 3 precedes int64 -9000000000,
  // and float arrays (index 13) come after the custom value (index 12). Within lists the first
  // differing item decides before the length: {null, 9} precedes {false} because null has the
  // lower index, although the list is longer. A new row must go at its exact place, since the test
  // derives the expected results from row positions alone.
  return {
      Group{EncodableValue()},
      Group{EncodableValue(false)},
      Group{EncodableValue(true)},
      Group{EncodableValue(int32_t{-5})},
      Group{EncodableValue(int32_t{3})},
      Group{EncodableValue(int64_t{-9000000000})},
      Group{EncodableValue(int64_t{-1})},
      Group{EncodableValue(-kInfinity)},
      Group{EncodableValue(-1e300)},
      Group{EncodableValue(-0.5)},
      Group{EncodableValue(0.0), EncodableValue(-0.0)},
      Group{EncodableValue(2.0)},
      Group{EncodableValue(kInfinity)},
      // NaN after every number, every NaN alike.
      Group{EncodableValue(kNaN), EncodableValue(-kNaN), EncodableValue(OtherNaN())},
      Group{EncodableValue("")},
      Group{EncodableValue("a")},
      Group{EncodableValue("ab")},
      Group{EncodableValue("b")},
      Group{EncodableValue("\x7f")},
      Group{EncodableValue("\x80")},  // bytes compare as unsigned
      Group{EncodableValue("\xff")},
      Group{EncodableValue(std::vector<uint8_t>{})},
      Group{EncodableValue(std::vector<uint8_t>{1})},
      Group{EncodableValue(std::vector<uint8_t>{1, 0})},
      Group{EncodableValue(std::vector<uint8_t>{0x80})},
      Group{EncodableValue(std::vector<int32_t>{-7})},
      Group{EncodableValue(std::vector<int32_t>{2, -1})},
      Group{EncodableValue(std::vector<int64_t>{-7})},
      Group{EncodableValue(std::vector<int64_t>{-7, 0})},
      Group{EncodableValue(std::vector<double>{-1.5})},
      Group{EncodableValue(std::vector<double>{-0.0, 1.0}),
            EncodableValue(std::vector<double>{0.0, 1.0})},
      Group{EncodableValue(std::vector<double>{0.0, kInfinity})},
      Group{EncodableValue(std::vector<double>{0.0, kNaN}),
            EncodableValue(std::vector<double>{0.0, OtherNaN()})},
      Group{EncodableValue(std::vector<double>{3.0})},
      Group{EncodableValue(std::vector<double>{kNaN})},
      Group{EncodableValue(EncodableList{})},
      Group{EncodableValue(EncodableList{EncodableValue(), EncodableValue(int32_t{9})})},
      Group{EncodableValue(EncodableList{EncodableValue(false)})},
      Group{EncodableValue(EncodableList{EncodableValue(int32_t{1})})},
      Group{EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue()})},
      Group{EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue(kNaN)}),
            EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue(-kNaN)})},
      Group{EncodableValue(EncodableMap{})},
      Group{EncodableValue(EncodableMap{{EncodableValue(int32_t{1}), EncodableValue("z")}})},
      Group{EncodableValue(EncodableMap{{EncodableValue(int32_t{1}), EncodableValue("z")},
                                        {EncodableValue(int32_t{2}), EncodableValue()}})},
      Group{EncodableValue(EncodableMap{{EncodableValue(int32_t{2}), EncodableValue()}})},
      Group{EncodableValue(EncodableMap{{EncodableValue(int32_t{2}), EncodableValue(true)}})},
      Group{EncodableValue(EncodableMap{{EncodableValue(kNaN), EncodableValue()}}),
            EncodableValue(EncodableMap{{EncodableValue(OtherNaN()), EncodableValue()}})},
      Group{custom},
      Group{EncodableValue(std::vector<float>{})},
      Group{EncodableValue(std::vector<float>{-1.0f})},
      Group{EncodableValue(std::vector<float>{-1.0f, 0.0f}),
            EncodableValue(std::vector<float>{-1.0f, -0.0f})},
      Group{EncodableValue(std::vector<float>{-1.0f, kFloatNaN}),
            EncodableValue(std::vector<float>{-1.0f, -kFloatNaN})},
  };
}

// Every pair of the table, both ways round: the sign of the three-way
// comparison and every operator built on it.
TEST(EncodableValueTest, OrdersByAlternativeThenContent) {
  // The table holds a copy of this custom value, which is a different value from the argument.
  // That does no harm, because the loops compare only elements of the table.
  const auto groups = AscendingGroups(EncodableValue(CustomEncodableValue(42)));
  for (size_t i = 0; i < groups.size(); ++i) {
    for (size_t j = 0; j < groups.size(); ++j) {
      // Groups 3 and 5 give 0 - 1 = -1, groups 5 and 3 give 1, and two members of the same group
      // give 0.
      const int expected = (i > j) - (i < j);
      for (size_t k = 0; k < groups[i].size(); ++k) {
        for (size_t l = 0; l < groups[j].size(); ++l) {
          SCOPED_TRACE("groups " + std::to_string(i) + " and " + std::to_string(j) + ", members " +
                       std::to_string(k) + " and " + std::to_string(l));
          // These must stay references: when the custom value meets itself, both sides have to be
          // the same object to compare equal.
          const EncodableValue& left = groups[i][k];
          const EncodableValue& right = groups[j][l];
          EXPECT_EQ(Sign(EncodableValue::Compare(left, right)), expected);
          EXPECT_EQ(left < right, expected < 0);
          EXPECT_EQ(left > right, expected > 0);
          EXPECT_EQ(left <= right, expected <= 0);
          EXPECT_EQ(left >= right, expected >= 0);
          EXPECT_EQ(left == right, expected == 0);
          EXPECT_EQ(left != right, expected != 0);
        }
      }
    }
  }
}

// A NaN key is one key like any other: it neither swallows nor duplicates the
// keys around it, and every NaN finds it.
TEST(EncodableValueTest, NaNKeysHaveOnePlaceInAMap) {
  EncodableMap map;
  map[EncodableValue(1.0)] = EncodableValue(int32_t{1});
  // Under the plain < of double, NaN is neither less nor greater than 1.0, so it would count as
  // the same key and overwrite that entry.
  map[EncodableValue(kNaN)] = EncodableValue(int32_t{2});
  map[EncodableValue(2.0)] = EncodableValue(int32_t{3});
  map[EncodableValue(-kInfinity)] = EncodableValue(int32_t{4});
  // Stops the test here if an entry is lost, since the checks below index four keys.
  ASSERT_EQ(map.size(), 4u);
  std::vector<double> keys;
  for (const auto& entry : map) keys.push_back(std::get<double>(entry.first));
  EXPECT_EQ(keys[0], -kInfinity);
  EXPECT_EQ(keys[1], 1.0);
  EXPECT_EQ(keys[2], 2.0);
  // NaN is unequal even to itself as a plain double, so this key cannot be checked with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(keys[3]));

  EXPECT_EQ(map.at(EncodableValue(OtherNaN())), EncodableValue(int32_t{2}));
  // emplace leaves the map alone when an equivalent key exists, and a NaN of the other sign is
  // equivalent.
  EXPECT_FALSE(map.emplace(EncodableValue(-kNaN), EncodableValue()).second);
  EXPECT_EQ(map.size(), 4u);
}

TEST(EncodableValueTest, CustomValuesOrderByIdentity) {
  const EncodableValue first(CustomEncodableValue(1));
  const EncodableValue second(CustomEncodableValue(1));
  EXPECT_TRUE(first == first);
  EXPECT_FALSE(first == second);
  // Which of the two comes first depends on their addresses, so the test only requires that
  // exactly one direction holds.
  EXPECT_NE(first < second, second < first);

  // A map keeps two custom keys apart even when they hold the same thing.
  EncodableMap map;
  // The map stores copies of its keys, and each copy has an identity of its own. Looking up first
  // afterwards would therefore not find this entry, which leaves the size as the thing to check.
  map[first] = EncodableValue(int32_t{1});
  map[second] = EncodableValue(int32_t{2});
  EXPECT_EQ(map.size(), 2u);
}

TEST(EncodableValueTest, MapKeysFollowTheOrder) {
  EncodableMap map;
  map[EncodableValue("b")] = EncodableValue();
  map[EncodableValue(int32_t{5})] = EncodableValue();
  map[EncodableValue("a")] = EncodableValue();
  map[EncodableValue(false)] = EncodableValue();
  std::vector<EncodableValue> keys;
  for (const auto& entry : map) keys.push_back(entry.first);
  // By alternative index, the boolean (1) comes before the int32 (2) and the strings (5); the two
  // strings then order by their bytes.
  EXPECT_EQ(keys, (std::vector<EncodableValue>{EncodableValue(false), EncodableValue(int32_t{5}),
                                               EncodableValue("a"), EncodableValue("b")}));
}

TEST(EncodableValueTest, CopiesDeeply) {
  EncodableValue original(EncodableList{
      EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(EncodableList{})}})});
  EncodableValue copy = original;
  // Reaches through list, map and list to the innermost level of the copy, so sharing at any of
  // these levels would let the push below show up in the original.
  auto& inner = std::get<EncodableList>(
      std::get<EncodableMap>(std::get<EncodableList>(copy)[0])[EncodableValue("k")]);
  inner.push_back(EncodableValue(int32_t{1}));

  const auto& original_inner = std::get<EncodableList>(
      std::get<EncodableMap>(std::get<EncodableList>(original)[0]).at(EncodableValue("k")));
  EXPECT_TRUE(original_inner.empty());
  // The innermost lists now hold one item and none, and that difference must surface through all
  // the levels around them.
  EXPECT_NE(copy, original);
}

TEST(EncodableValueTest, StringLiteralIsAStringAndIntegersWiden) {
  EXPECT_TRUE(std::holds_alternative<std::string>(EncodableValue("x")));
  // Starts as a boolean so that the assignment has to switch alternatives. A character pointer
  // also converts to bool, and the text must not end up as true.
  EncodableValue value(true);
  value = "y";
  EXPECT_EQ(std::get<std::string>(value), "y");
  EXPECT_TRUE(EncodableValue().IsNull());
  EXPECT_EQ(EncodableValue(int32_t{-3}).LongValue(), -3);
  // 2^40 does not fit in 32 bits, so a detour through the narrower type would lose it.
  EXPECT_EQ(EncodableValue(int64_t{1} << 40).LongValue(), int64_t{1} << 40);
}

}  // namespace
}  // namespace flutter
