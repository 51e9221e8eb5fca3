#include "channel_codec/encodable_value.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace flutter {
namespace {

// Every comparison below is three-way and looks at each pair of elements at
// most once: a two-way "less" asked both ways round at every level would
// double the work per level of nesting.

template <typename T>
int CompareOrdered(const T& left, const T& right) {
  return left < right ? -1 : (right < left ? 1 : 0);
}

// NaN after every number, all NaNs alike; otherwise numeric (-0.0 == 0.0).
template <typename T>
int CompareFloats(T left, T right) {
  if (left < right) return -1;
  if (right < left) return 1;
  // Equal, or at least one of them is a NaN.
  return static_cast<int>(std::isnan(left)) - static_cast<int>(std::isnan(right));
}

// Strings and byte arrays: bytes taken as unsigned, whatever the signedness
// of char, a prefix first.
template <typename Bytes>
int CompareBytes(const Bytes& left, const Bytes& right) {
  const size_t common = std::min(left.size(), right.size());
  const int order = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
  if (order != 0) return order < 0 ? -1 : 1;
  return CompareOrdered(left.size(), right.size());
}

// Element by element, a prefix first.
template <typename Sequence, typename CompareElements>
int CompareSequences(const Sequence& left, const Sequence& right, CompareElements compare) {
  const size_t common = std::min(left.size(), right.size());
  for (size_t i = 0; i < common; ++i) {
    if (const int order = compare(left[i], right[i])) return order;
  }
  return CompareOrdered(left.size(), right.size());
}

struct ContentCompare {
  int operator()(const std::monostate&, const std::monostate&) const { return 0; }
  int operator()(bool left, bool right) const {
    return static_cast<int>(left) - static_cast<int>(right);
  }
  int operator()(int32_t left, int32_t right) const { return CompareOrdered(left, right); }
  int operator()(int64_t left, int64_t right) const { return CompareOrdered(left, right); }
  int operator()(double left, double right) const { return CompareFloats(left, right); }
  int operator()(const std::string& left, const std::string& right) const {
    return CompareBytes(left, right);
  }
  int operator()(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right) const {
    return CompareBytes(left, right);
  }
  int operator()(const std::vector<int32_t>& left, const std::vector<int32_t>& right) const {
    return CompareSequences(left, right, CompareOrdered<int32_t>);
  }
  int operator()(const std::vector<int64_t>& left, const std::vector<int64_t>& right) const {
    return CompareSequences(left, right, CompareOrdered<int64_t>);
  }
  int operator()(const std::vector<double>& left, const std::vector<double>& right) const {
    return CompareSequences(left, right, CompareFloats<double>);
  }
  int operator()(const std::vector<float>& left, const std::vector<float>& right) const {
    return CompareSequences(left, right, CompareFloats<float>);
  }
  int operator()(const EncodableList& left, const EncodableList& right) const {
    return CompareSequences(left, right, EncodableValue::Compare);
  }
  int operator()(const EncodableMap& left, const EncodableMap& right) const {
    auto left_entry = left.begin();
    auto right_entry = right.begin();
    for (; left_entry != left.end() && right_entry != right.end(); ++left_entry, ++right_entry) {
      if (const int order = EncodableValue::Compare(left_entry->first, right_entry->first)) {
        return order;
      }
      if (const int order = EncodableValue::Compare(left_entry->second, right_entry->second)) {
        return order;
      }
    }
    return CompareOrdered(left.size(), right.size());
  }
  int operator()(const CustomEncodableValue& left, const CustomEncodableValue& right) const {
    if (&left == &right) return 0;
    return left < right ? -1 : 1;
  }
};

}  // namespace

int EncodableValue::Compare(const EncodableValue& left, const EncodableValue& right) {
  if (left.index() != right.index()) {
    return left.index() < right.index() ? -1 : 1;
  }
  // Nested lists and the usual map keys first, without the dispatch.
  if (const auto* list = std::get_if<EncodableList>(&left)) {
    return ContentCompare()(*list, *std::get_if<EncodableList>(&right));
  }
  if (const auto* text = std::get_if<std::string>(&left)) {
    return CompareBytes(*text, *std::get_if<std::string>(&right));
  }
  if (const auto* number = std::get_if<int32_t>(&left)) {
    return CompareOrdered(*number, *std::get_if<int32_t>(&right));
  }
  return std::visit(
      [&right](const auto& left_content) {
        using Content = std::decay_t<decltype(left_content)>;
        return ContentCompare()(left_content, *std::get_if<Content>(&right));
      },
      static_cast<const EncodableVariant&>(left));
}

}  // namespace flutter
