#include "channel_codec/encodable_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace flutter {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Values in strictly ascending order: every earlier value is less than every
// later one, and no value is less than itself.
std::vector<EncodableValue> AscendingValues(const EncodableValue& custom) {
  return {
      EncodableValue(),
      EncodableValue(false),
      EncodableValue(true),
      EncodableValue(int32_t{-5}),
      EncodableValue(int32_t{3}),
      EncodableValue(int64_t{-9000000000}),
      EncodableValue(int64_t{-1}),
      EncodableValue(-1e300),
      EncodableValue(-0.5),
      EncodableValue(2.0),
      EncodableValue(std::numeric_limits<double>::infinity()),
      EncodableValue(""),
      EncodableValue("a"),
      EncodableValue("ab"),
      EncodableValue("b"),
      EncodableValue("\x7f"),
      EncodableValue("\x80"),  // bytes compare as unsigned
      EncodableValue("\xff"),
      EncodableValue(std::vector<uint8_t>{}),
      EncodableValue(std::vector<uint8_t>{1}),
      EncodableValue(std::vector<uint8_t>{1, 0}),
      EncodableValue(std::vector<uint8_t>{0x80}),
      EncodableValue(std::vector<int32_t>{-7}),
      EncodableValue(std::vector<int32_t>{2, -1}),
      EncodableValue(std::vector<int64_t>{-7}),
      EncodableValue(std::vector<int64_t>{-7, 0}),
      EncodableValue(std::vector<double>{-1.5}),
      EncodableValue(std::vector<double>{3.0}),
      EncodableValue(EncodableList{}),
      EncodableValue(EncodableList{EncodableValue(), EncodableValue(int32_t{9})}),
      EncodableValue(EncodableList{EncodableValue(false)}),
      EncodableValue(EncodableList{EncodableValue(int32_t{1})}),
      EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue()}),
      EncodableValue(EncodableMap{}),
      EncodableValue(EncodableMap{{EncodableValue(int32_t{1}), EncodableValue("z")}}),
      EncodableValue(EncodableMap{{EncodableValue(int32_t{1}), EncodableValue("z")},
                                  {EncodableValue(int32_t{2}), EncodableValue()}}),
      EncodableValue(EncodableMap{{EncodableValue(int32_t{2}), EncodableValue()}}),
      EncodableValue(EncodableMap{{EncodableValue(int32_t{2}), EncodableValue(true)}}),
      custom,
      EncodableValue(std::vector<float>{}),
      EncodableValue(std::vector<float>{-1.0f}),
      EncodableValue(std::vector<float>{-1.0f, 0.0f}),
  };
}

TEST(EncodableValueTest, OrdersByAlternativeThenContent) {
  const std::vector<EncodableValue> values =
      AscendingValues(EncodableValue(CustomEncodableValue(42)));
  for (size_t i = 0; i < values.size(); ++i) {
    for (size_t j = 0; j < values.size(); ++j) {
      SCOPED_TRACE("values " + std::to_string(i) + " and " + std::to_string(j));
      EXPECT_EQ(values[i] < values[j], i < j);
      EXPECT_EQ(values[i] > values[j], i > j);
      EXPECT_EQ(values[i] <= values[j], i <= j);
      EXPECT_EQ(values[i] >= values[j], i >= j);
      if (values[i].index() != 12) {  // A custom value equals only itself.
        EXPECT_EQ(values[i] == values[j], i == j);
        EXPECT_EQ(values[i] != values[j], i != j);
      }
    }
  }
}

TEST(EncodableValueTest, EveryComparisonWithNaNIsFalse) {
  const EncodableValue nan(kNaN);
  for (const EncodableValue& other : {EncodableValue(kNaN), EncodableValue(1.0),
                                      EncodableValue(-std::numeric_limits<double>::infinity())}) {
    EXPECT_FALSE(nan < other);
    EXPECT_FALSE(other < nan);
    EXPECT_FALSE(nan <= other);
    EXPECT_FALSE(nan >= other);
    EXPECT_FALSE(nan == other);
    EXPECT_TRUE(nan != other);
  }
  // Other alternatives still order by index.
  EXPECT_TRUE(EncodableValue(int64_t{5}) < nan);
  EXPECT_TRUE(nan < EncodableValue(""));
}

TEST(EncodableValueTest, CustomValuesOrderByIdentity) {
  const EncodableValue first(CustomEncodableValue(1));
  const EncodableValue second(CustomEncodableValue(1));
  EXPECT_TRUE(first == first);
  EXPECT_FALSE(first == second);
  EXPECT_NE(first < second, second < first);

  // A map keeps two custom keys apart even when they hold the same thing.
  EncodableMap map;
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
  EXPECT_EQ(keys, (std::vector<EncodableValue>{EncodableValue(false), EncodableValue(int32_t{5}),
                                               EncodableValue("a"), EncodableValue("b")}));
}

TEST(EncodableValueTest, CopiesDeeply) {
  EncodableValue original(EncodableList{
      EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(EncodableList{})}})});
  EncodableValue copy = original;
  auto& inner = std::get<EncodableList>(
      std::get<EncodableMap>(std::get<EncodableList>(copy)[0])[EncodableValue("k")]);
  inner.push_back(EncodableValue(int32_t{1}));

  const auto& original_inner = std::get<EncodableList>(
      std::get<EncodableMap>(std::get<EncodableList>(original)[0]).at(EncodableValue("k")));
  EXPECT_TRUE(original_inner.empty());
  EXPECT_NE(copy, original);
}

TEST(EncodableValueTest, StringLiteralIsAStringAndIntegersWiden) {
  EXPECT_TRUE(std::holds_alternative<std::string>(EncodableValue("x")));
  EncodableValue value(true);
  value = "y";
  EXPECT_EQ(std::get<std::string>(value), "y");
  EXPECT_TRUE(EncodableValue().IsNull());
  EXPECT_EQ(EncodableValue(int32_t{-3}).LongValue(), -3);
  EXPECT_EQ(EncodableValue(int64_t{1} << 40).LongValue(), int64_t{1} << 40);
}

}  // namespace
}  // namespace flutter
