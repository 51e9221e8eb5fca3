#include "channel_codec/encodable_value.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace flutter {
namespace {

// Orders two values of the same alternative by content. Scalars use their
// own operators (so a NaN is neither less nor greater than anything);
// sequences compare element by element with a prefix first.
struct ContentLess {
  bool operator()(const std::monostate&, const std::monostate&) const { return false; }

  bool operator()(const std::string& left, const std::string& right) const {
    // Bytes taken as unsigned, whatever the signedness of char.
    const size_t common = std::min(left.size(), right.size());
    const int order = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
    return order != 0 ? order < 0 : left.size() < right.size();
  }

  bool operator()(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right) const {
    const size_t common = std::min(left.size(), right.size());
    const int order = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
    return order != 0 ? order < 0 : left.size() < right.size();
  }

  bool operator()(const EncodableMap& left, const EncodableMap& right) const {
    return std::lexicographical_compare(
        left.begin(), left.end(), right.begin(), right.end(),
        [](const EncodableMap::value_type& a, const EncodableMap::value_type& b) {
          if (a.first < b.first) return true;
          if (b.first < a.first) return false;
          return a.second < b.second;
        });
  }

  // Booleans, numbers, custom values, numeric arrays and lists.
  template <typename T>
  bool operator()(const T& left, const T& right) const {
    return left < right;
  }
};

}  // namespace

bool EncodableValue::Less(const EncodableValue& left, const EncodableValue& right) {
  if (left.index() != right.index()) {
    return left.index() < right.index();
  }
  // The usual map keys first, without the dispatch.
  if (const auto* text = std::get_if<std::string>(&left)) {
    return ContentLess()(*text, *std::get_if<std::string>(&right));
  }
  if (const auto* number = std::get_if<int32_t>(&left)) {
    return *number < *std::get_if<int32_t>(&right);
  }
  return std::visit(
      [&right](const auto& left_content) {
        using Content = std::decay_t<decltype(left_content)>;
        return ContentLess()(left_content, std::get<Content>(right));
      },
      static_cast<const EncodableVariant&>(left));
}

bool EncodableValue::Equal(const EncodableValue& left, const EncodableValue& right) {
  if (left.index() != right.index()) {
    return false;
  }
  return std::visit(
      [&right](const auto& left_content) {
        using Content = std::decay_t<decltype(left_content)>;
        if constexpr (std::is_same_v<Content, std::monostate>) {
          return true;
        } else {
          return left_content == std::get<Content>(right);
        }
      },
      static_cast<const EncodableVariant&>(left));
}

}  // namespace flutter
