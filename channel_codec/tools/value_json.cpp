#include "channel_codec/tools/value_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "channel_codec/tools/hex_text.h"

namespace channel_codec_tool {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using nlohmann::json;

// Deeper input is refused rather than risking the stack on the way in, on
// the way out and when the value is written.
constexpr int kMaxDepth = 1000;

bool Fail(std::string* error, const std::string& path, const std::string& what) {
  *error = what + " at " + path;
  return false;
}

bool ReadInteger(const json& number, int64_t min, int64_t max, int64_t* result) {
  if (number.is_number_unsigned()) {
    const uint64_t value = number.get<uint64_t>();
    if (value > static_cast<uint64_t>(max)) return false;
    *result = static_cast<int64_t>(value);
    return true;
  }
  if (number.is_number_integer()) {
    const int64_t value = number.get<int64_t>();
    if (value < min || value > max) return false;
    *result = value;
    return true;
  }
  return false;
}

bool ReadFloat(const json& number, double* result) {
  if (number.is_number()) {
    *result = number.get<double>();
    return true;
  }
  if (number.is_string()) {
    const std::string& text = number.get_ref<const std::string&>();
    if (text == "nan") {
      *result = std::numeric_limits<double>::quiet_NaN();
      return true;
    }
    if (text == "inf" || text == "-inf") {
      *result = text == "inf" ? std::numeric_limits<double>::infinity()
                              : -std::numeric_limits<double>::infinity();
      return true;
    }
  }
  return false;
}

json FloatToJson(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number > 0 ? "inf" : "-inf";
  return number;
}

// The shortest decimal form that reads back as the same single-precision
// float, carried as a double.
json Float32ToJson(float number) {
  if (!std::isfinite(number)) {
    return FloatToJson(number);
  }
  char text[32];
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(number));
    if (std::strtof(text, nullptr) == number) {
      return std::strtod(text, nullptr);
    }
  }
  return static_cast<double>(number);
}

template <typename T>
bool ReadIntegerArray(const json& items, const std::string& path, std::string* error,
                      EncodableValue* value) {
  if (!items.is_array()) return Fail(error, path, "expected an array");
  std::vector<T> elements;
  elements.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    int64_t element = 0;
    if (!ReadInteger(items[i], std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                     &element)) {
      return Fail(error, path + "[" + std::to_string(i) + "]", "expected an integer in range");
    }
    elements.push_back(static_cast<T>(element));
  }
  *value = EncodableValue(std::move(elements));
  return true;
}

template <typename T>
bool ReadFloatArray(const json& items, const std::string& path, std::string* error,
                    EncodableValue* value) {
  if (!items.is_array()) return Fail(error, path, "expected an array");
  std::vector<T> elements;
  elements.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    double element = 0;
    if (!ReadFloat(items[i], &element)) {
      return Fail(error, path + "[" + std::to_string(i) + "]",
                  "expected a number, \"nan\", \"inf\" or \"-inf\"");
    }
    elements.push_back(static_cast<T>(element));
  }
  *value = EncodableValue(std::move(elements));
  return true;
}

bool Convert(const json& input, const std::string& path, int depth, std::string* error,
             EncodableValue* value) {
  if (depth > kMaxDepth) {
    return Fail(error, path, "nested more than " + std::to_string(kMaxDepth) + " levels");
  }
  if (input.is_null()) {
    *value = EncodableValue();
    return true;
  }
  if (input.is_boolean()) {
    *value = EncodableValue(input.get<bool>());
    return true;
  }
  if (!input.is_object() || input.size() != 1) {
    return Fail(error, path,
                "expected null, true, false or an object with one member such as {\"i32\": 1}");
  }
  const std::string& kind = input.begin().key();
  const json& content = input.begin().value();
  const std::string inner = path + "." + kind;
  if (kind == "i32" || kind == "i64") {
    const bool small = kind == "i32";
    int64_t number = 0;
    if (!ReadInteger(
            content,
            small ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int64_t>::min(),
            small ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int64_t>::max(),
            &number)) {
      return Fail(error, inner, "expected an integer in range");
    }
    *value = small ? EncodableValue(static_cast<int32_t>(number)) : EncodableValue(number);
    return true;
  }
  if (kind == "f64") {
    double number = 0;
    if (!ReadFloat(content, &number)) {
      return Fail(error, inner, "expected a number, \"nan\", \"inf\" or \"-inf\"");
    }
    *value = EncodableValue(number);
    return true;
  }
  if (kind == "str") {
    if (!content.is_string()) return Fail(error, inner, "expected a string");
    *value = EncodableValue(content.get<std::string>());
    return true;
  }
  if (kind == "str_hex") {
    if (!content.is_string()) return Fail(error, inner, "expected a string of hex digits");
    std::vector<uint8_t> bytes;
    std::string hex_error;
    if (!ParseHex(content.get_ref<const std::string&>(), &bytes, &hex_error)) {
      return Fail(error, inner, hex_error);
    }
    *value = EncodableValue(std::string(bytes.begin(), bytes.end()));
    return true;
  }
  if (kind == "u8") return ReadIntegerArray<uint8_t>(content, inner, error, value);
  if (kind == "i32s") return ReadIntegerArray<int32_t>(content, inner, error, value);
  if (kind == "i64s") return ReadIntegerArray<int64_t>(content, inner, error, value);
  if (kind == "f64s") return ReadFloatArray<double>(content, inner, error, value);
  if (kind == "f32s") return ReadFloatArray<float>(content, inner, error, value);
  if (kind == "list") {
    if (!content.is_array()) return Fail(error, inner, "expected an array");
    EncodableList list;
    list.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) {
      list.emplace_back();
      if (!Convert(content[i], inner + "[" + std::to_string(i) + "]", depth + 1, error,
                   &list.back())) {
        return false;
      }
    }
    *value = EncodableValue(std::move(list));
    return true;
  }
  if (kind == "map") {
    if (!content.is_array()) return Fail(error, inner, "expected an array of [key, value]");
    EncodableMap map;
    for (size_t i = 0; i < content.size(); ++i) {
      const std::string entry_path = inner + "[" + std::to_string(i) + "]";
      const json& entry = content[i];
      if (!entry.is_array() || entry.size() != 2) {
        return Fail(error, entry_path, "expected [key, value]");
      }
      EncodableValue key;
      EncodableValue entry_value;
      if (!Convert(entry[0], entry_path + "[0]", depth + 1, error, &key) ||
          !Convert(entry[1], entry_path + "[1]", depth + 1, error, &entry_value)) {
        return false;
      }
      if (!map.emplace(std::move(key), std::move(entry_value)).second) {
        return Fail(error, entry_path, "duplicate key");
      }
    }
    *value = EncodableValue(std::move(map));
    return true;
  }
  return Fail(error, path, "unknown kind \"" + kind + "\"");
}

}  // namespace

bool ValueFromTypedJson(const json& input, EncodableValue* value, std::string* error) {
  return Convert(input, "$", 0, error, value);
}

bool ParseTypedJson(const std::string& text, EncodableValue* value, std::string* error) {
  json input;
  try {
    input = json::parse(text);
  } catch (const json::parse_error& failure) {
    *error = failure.what();
    return false;
  }
  return ValueFromTypedJson(input, value, error);
}

json TypedJsonFromValue(const EncodableValue& value) {
  return std::visit(
      [](const auto& content) -> json {
        using Content = std::decay_t<decltype(content)>;
        if constexpr (std::is_same_v<Content, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<Content, bool>) {
          return content;
        } else if constexpr (std::is_same_v<Content, int32_t>) {
          return json{{"i32", content}};
        } else if constexpr (std::is_same_v<Content, int64_t>) {
          return json{{"i64", content}};
        } else if constexpr (std::is_same_v<Content, double>) {
          return json{{"f64", FloatToJson(content)}};
        } else if constexpr (std::is_same_v<Content, std::string>) {
          if (IsValidUtf8(content)) {
            return json{{"str", content}};
          }
          return json{{"str_hex", FormatHex(std::vector<uint8_t>(content.begin(), content.end()))}};
        } else if constexpr (std::is_same_v<Content, std::vector<uint8_t>>) {
          return json{{"u8", content}};
        } else if constexpr (std::is_same_v<Content, std::vector<int32_t>>) {
          return json{{"i32s", content}};
        } else if constexpr (std::is_same_v<Content, std::vector<int64_t>>) {
          return json{{"i64s", content}};
        } else if constexpr (std::is_same_v<Content, std::vector<double>>) {
          json elements = json::array();
          for (double element : content) elements.push_back(FloatToJson(element));
          return json{{"f64s", std::move(elements)}};
        } else if constexpr (std::is_same_v<Content, std::vector<float>>) {
          json elements = json::array();
          for (float element : content) elements.push_back(Float32ToJson(element));
          return json{{"f32s", std::move(elements)}};
        } else if constexpr (std::is_same_v<Content, EncodableList>) {
          json items = json::array();
          for (const EncodableValue& item : content) items.push_back(TypedJsonFromValue(item));
          return json{{"list", std::move(items)}};
        } else if constexpr (std::is_same_v<Content, EncodableMap>) {
          json entries = json::array();
          for (const auto& [key, entry_value] : content) {
            entries.push_back(
                json::array({TypedJsonFromValue(key), TypedJsonFromValue(entry_value)}));
          }
          return json{{"map", std::move(entries)}};
        } else {
          return json{{"custom", nullptr}};
        }
      },
      static_cast<const flutter::EncodableVariant&>(value));
}

std::string FormatTypedJson(const EncodableValue& value) {
  // Every string in the tree is valid UTF-8 by now, so dumping cannot fail.
  return TypedJsonFromValue(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

bool IsValidUtf8(const std::string& bytes) {
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (size - i < length) return false;
    const unsigned char second = static_cast<unsigned char>(bytes[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace channel_codec_tool
