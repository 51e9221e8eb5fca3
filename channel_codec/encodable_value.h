// The value exchanged over method channels: a tagged union of fourteen
// alternatives whose index is part of the wire contract (it orders values of
// different kinds, and with them the keys of a written map).

#ifndef CHANNEL_CODEC_ENCODABLE_VALUE_H_
#define CHANNEL_CODEC_ENCODABLE_VALUE_H_

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace flutter {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// An application-defined object carried opaquely. It has no byte form; custom
// values order by the identity of the object that holds them, so a custom value
// equals only itself (a copy is a different value).
class CustomEncodableValue {
 public:
  explicit CustomEncodableValue(std::any value) : value_(std::move(value)) {}

  const std::any& value() const { return value_; }

  bool operator<(const CustomEncodableValue& other) const {
    return std::less<const CustomEncodableValue*>()(this, &other);
  }
  bool operator==(const CustomEncodableValue& other) const { return this == &other; }

 private:
  std::any value_;
};

// Alternatives in wire order; do not reorder.
using EncodableVariant = std::variant<std::monostate,        // 0 null
                                      bool,                  // 1
                                      int32_t,               // 2
                                      int64_t,               // 3
                                      double,                // 4
                                      std::string,           // 5
                                      std::vector<uint8_t>,  // 6
                                      std::vector<int32_t>,  // 7
                                      std::vector<int64_t>,  // 8
                                      std::vector<double>,   // 9
                                      EncodableList,         // 10
                                      EncodableMap,          // 11
                                      CustomEncodableValue,  // 12
                                      std::vector<float>>;   // 13

// A value owns what it holds and copies deeply.
//
// Order: values of different alternatives order by alternative index; within
// one alternative by content: false before true, numbers by numeric value,
// strings by their bytes taken as unsigned, arrays and lists element by element
// with a prefix first, maps entry by entry in key order (key, then value),
// custom values by identity. Floats (alone and in arrays) order totally: a NaN
// comes after every number and all NaNs are equivalent; -0.0 and 0.0 are
// equivalent. Equality is equivalence in this order.
//
// Comparing two values visits each pair of corresponding elements at most
// once, so it costs time linear in the smaller of the two, however deeply
// they nest.
class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // A string literal is a string, never a boolean.
  EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue& operator=(const char* text) {
    EncodableVariant::operator=(std::string(text));
    return *this;
  }

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  // The value of a 32- or 64-bit integer, widened to 64 bits. Must not be
  // called on any other alternative (throws std::bad_variant_access).
  int64_t LongValue() const {
    if (const auto* small = std::get_if<int32_t>(this)) {
      return *small;
    }
    return std::get<int64_t>(*this);
  }

  // Negative, zero or positive as |left| orders before, the same as or after
  // |right|.
  static int Compare(const EncodableValue& left, const EncodableValue& right);

  friend bool operator<(const EncodableValue& left, const EncodableValue& right) {
    return Compare(left, right) < 0;
  }
  friend bool operator>(const EncodableValue& left, const EncodableValue& right) {
    return Compare(left, right) > 0;
  }
  friend bool operator<=(const EncodableValue& left, const EncodableValue& right) {
    return Compare(left, right) <= 0;
  }
  friend bool operator>=(const EncodableValue& left, const EncodableValue& right) {
    return Compare(left, right) >= 0;
  }
  friend bool operator==(const EncodableValue& left, const EncodableValue& right) {
    return Compare(left, right) == 0;
  }
  friend bool operator!=(const EncodableValue& left, const EncodableValue& right) {
    return Compare(left, right) != 0;
  }
};

}  // namespace flutter

#endif  // CHANNEL_CODEC_ENCODABLE_VALUE_H_
