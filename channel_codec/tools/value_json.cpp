/*
 * Converts EncodableValue to and from typed JSON, in which an object with one member names the
 * kind of its content, as in {"i32": 1}, so that types JSON does not tell apart survive the trip;
 * null and booleans stand bare. ParseTypedJson checks the nesting of the raw text, parses it and
 * passes the tree to Converter, which recurses through lists and maps and reports the first fault
 * with its path. TypedJsonFromValue goes the other way, recursing over the variant, and
 * FormatTypedJson dumps its result as text.
 */
#include "channel_codec/tools/value_json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "channel_codec/standard_codec_serializer.h"
#include "channel_codec/tools/hex_text.h"

namespace channel_codec_tool {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using nlohmann::json;

// Lists and maps nest no deeper than a reader accepts, so that what the tool
// writes can be read back. Each level is a few levels of JSON arrays and
// objects ({"map": [[key, value]]} is three), which the text is checked
// against before it is parsed, so no deeper JSON is ever built.
constexpr int kMaxLevels = flutter::StandardCodecSerializer::kMaxNestingDepth;
// The 2 is for a typed array inside the innermost container, as in {"u8": [1]}. With one map
// level, {"map": [[{"u8": [1]}, null]]} reaches depth 3 + 2 = 5.
constexpr int kMaxJsonDepth = 3 * kMaxLevels + 2;

std::string TooDeep() {
  return "more than " + std::to_string(kMaxLevels) +
         " levels of nested lists and maps (the most a reader accepts)";
}

// Whether arrays and objects in |text| nest deeper than |limit|. One pass;
// what is not well-formed JSON is left to the parser to report.
bool NestsDeeperThan(const std::string& text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that the quote in \" does not end the string and
        // brackets after it are not counted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      // An unmatched closing bracket can take the depth below zero and hide later nesting, but the
      // parser rejects such text at that bracket.
      --depth;
    }
  }
  return false;
}

// Accepts whole numbers between |min| and |max| inclusive; a number written as 1.0 is a float to
// the parser and is refused. |result| is untouched on failure.
bool ReadInteger(const json& number, int64_t min, int64_t max, int64_t* result) {
  // Must come first, because is_number_integer() is also true for unsigned numbers. The parser
  // stores non-negative integers as unsigned, so 18446744073709551615 is compared before the cast
  // could turn it negative. |min| needs no test here, as no caller passes one above zero.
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

// JSON has no literal for the non-finite values, so they are taken as the strings that FloatToJson
// writes. Integers are accepted too: {"f64": 1} gives 1.0.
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

// Non-finite numbers become strings because the JSON library would dump them as null, which
// ReadFloat refuses.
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
  // Tries one more significant digit each time. For 0.1f the first try, "0.1", already reads back
  // as the same float, so the output is 0.1 and not 0.10000000149011612. Nine digits are enough to
  // tell any two floats apart, so the loop is expected to return.
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(text, sizeof(text), "%.*g", digits, static_cast<double>(number));
    if (std::strtof(text, nullptr) == number) {
      return std::strtod(text, nullptr);
    }
  }
  return static_cast<double>(number);
}

// Typed JSON to a value. Where it is in the input is kept as a stack of
// steps and spelled out ("$.list[1].map[0][0]") only for an error, so the
// work per item does not grow with its depth.
class Converter {
 public:
  explicit Converter(std::string* error) : error_(error) {}

  // |levels| is the number of lists and maps around |input|.
  bool Convert(const json& input, int levels, EncodableValue* value) {
    if (input.is_null()) {
      *value = EncodableValue();
      return true;
    }
    if (input.is_boolean()) {
      *value = EncodableValue(input.get<bool>());
      return true;
    }
    // Exactly one member is required, because that member's name alone decides how the content is
    // read.
    if (!input.is_object() || input.size() != 1) {
      return Fail("expected null, true, false or an object with one member such as {\"i32\": 1}");
    }
    // Both refer into |input|, which outlives the steps below that keep a pointer to |kind|.
    const std::string& kind = input.begin().key();
    const json& content = input.begin().value();
    if (kind == "list" || kind == "map") {
      // |levels| is 0 for the outermost container, so exactly kMaxLevels can nest. The check on
      // the raw text is not enough by itself: a list level takes two JSON levels rather than
      // three, so more lists than allowed would pass it.
      if (levels >= kMaxLevels) return Fail(TooDeep());
      const Step step(this, &kind);
      return kind == "list" ? ConvertList(content, levels + 1, value)
                            : ConvertMap(content, levels + 1, value);
    }
    // Checked before a step is added, so the path in the error stops at the item holding the
    // unknown name. The list also has to match the branches below, since the last of them takes
    // whatever is left.
    const bool known = kind == "i32" || kind == "i64" || kind == "f64" || kind == "str" ||
                       kind == "str_hex" || kind == "u8" || kind == "i32s" || kind == "i64s" ||
                       kind == "f64s" || kind == "f32s";
    if (!known) return Fail("unknown kind \"" + kind + "\"");
    const Step step(this, &kind);
    if (kind == "i32" || kind == "i64") {
      const bool small = kind == "i32";
      int64_t number = 0;
      if (!ReadInteger(
              content,
              small ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int64_t>::min(),
              small ? std::numeric_limits<int32_t>::max() : std::numeric_limits<int64_t>::max(),
              &number)) {
        return Fail("expected an integer in range");
      }
      *value = small ? EncodableValue(static_cast<int32_t>(number)) : EncodableValue(number);
      return true;
    }
    if (kind == "f64") {
      double number = 0;
      if (!ReadFloat(content, &number)) {
        return Fail("expected a number, \"nan\", \"inf\" or \"-inf\"");
      }
      *value = EncodableValue(number);
      return true;
    }
    if (kind == "str") {
      if (!content.is_string()) return Fail("expected a string");
      *value = EncodableValue(content.get<std::string>());
      return true;
    }
    if (kind == "str_hex") {
      if (!content.is_string()) return Fail("expected a string of hex digits");
      std::vector<uint8_t> bytes;
      std::string hex_error;
      if (!ParseHex(content.get_ref<const std::string&>(), &bytes, &hex_error)) {
        return Fail(hex_error);
      }
      *value = EncodableValue(std::string(bytes.begin(), bytes.end()));
      return true;
    }
    if (kind == "u8") return ReadIntegerArray<uint8_t>(content, value);
    if (kind == "i32s") return ReadIntegerArray<int32_t>(content, value);
    if (kind == "i64s") return ReadIntegerArray<int64_t>(content, value);
    if (kind == "f64s") return ReadFloatArray<double>(content, value);
    // Only "f32s" can get here, as the test of known kinds has refused everything else.
    return ReadFloatArray<float>(content, value);
  }

 private:
  // One step into the input for as long as it lives: a member (".list") or an
  // index ("[3]").
  class Step {
   public:
    Step(Converter* converter, const std::string* member) : converter_(converter) {
      converter_->path_.push_back({member, 0});
    }
    Step(Converter* converter, size_t index) : converter_(converter) {
      converter_->path_.push_back({nullptr, index});
    }
    // Steps are destroyed in reverse order of creation, so the last entry is the one this step
    // added. That is why a step cannot be copied: a copy would remove an entry twice.
    ~Step() { converter_->path_.pop_back(); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    Converter* converter_;
  };

  // Borrows the member name from the JSON being read and does not own it.
  struct PathStep {
    const std::string* member;  // null for an index
    size_t index;
  };

  // Has to run while the steps are still alive, which "return Fail(...)" ensures: the message is
  // built before the locals are destroyed. For {"list": [null, {"i32": "x"}]} the path holds list,
  // 1 and i32, and the error ends in "at $.list[1].i32". The result is false so that callers can
  // return it directly.
  bool Fail(const std::string& what) {
    std::string where = "$";
    for (const PathStep& step : path_) {
      where += step.member ? "." + *step.member : "[" + std::to_string(step.index) + "]";
    }
    *error_ = what + " at " + where;
    return false;
  }

  bool ConvertList(const json& content, int levels, EncodableValue* value) {
    if (!content.is_array()) return Fail("expected an array");
    EncodableList list;
    list.reserve(content.size());
    for (size_t i = 0; i < content.size(); ++i) {
      const Step step(this, i);
      // The item is converted in place. The pointer to it stays valid because the list does not
      // grow until the conversion has returned.
      list.emplace_back();
      if (!Convert(content[i], levels, &list.back())) return false;
    }
    *value = EncodableValue(std::move(list));
    return true;
  }

  // Entries are [key, value] arrays rather than JSON members because a key can be any value, even
  // a list or a map. Keys therefore go through Convert as well and count toward the same nesting
  // limit.
  bool ConvertMap(const json& content, int levels, EncodableValue* value) {
    if (!content.is_array()) return Fail("expected an array of [key, value]");
    EncodableMap map;
    for (size_t i = 0; i < content.size(); ++i) {
      const Step step(this, i);
      const json& entry = content[i];
      if (!entry.is_array() || entry.size() != 2) return Fail("expected [key, value]");
      EncodableValue key;
      EncodableValue entry_value;
      {
        // The inner scopes end each step before the next begins, so a bad key is reported at [0]
        // and a bad value at [1] of the entry.
        const Step key_step(this, size_t{0});
        if (!Convert(entry[0], levels, &key)) return false;
      }
      {
        const Step value_step(this, size_t{1});
        if (!Convert(entry[1], levels, &entry_value)) return false;
      }
      // emplace leaves an existing entry alone and says so, which makes a repeated key an error
      // instead of a silent loss. Only the entry's own step is left here, so the path names the
      // later entry, such as $.map[1].
      if (!map.emplace(std::move(key), std::move(entry_value)).second) {
        return Fail("duplicate key");
      }
    }
    *value = EncodableValue(std::move(map));
    return true;
  }

  template <typename T>
  bool ReadIntegerArray(const json& items, EncodableValue* value) {
    if (!items.is_array()) return Fail("expected an array");
    std::vector<T> elements;
    elements.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      int64_t element = 0;
      if (!ReadInteger(items[i], std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                       &element)) {
        // The step is made only on failure, which spares large arrays a push and a pop per
        // element. For {"u8": [1, 256]} the error points to $.u8[1].
        const Step step(this, i);
        return Fail("expected an integer in range");
      }
      elements.push_back(static_cast<T>(element));
    }
    *value = EncodableValue(std::move(elements));
    return true;
  }

  template <typename T>
  bool ReadFloatArray(const json& items, EncodableValue* value) {
    if (!items.is_array()) return Fail("expected an array");
    std::vector<T> elements;
    elements.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
      double element = 0;
      if (!ReadFloat(items[i], &element)) {
        const Step step(this, i);
        return Fail("expected a number, \"nan\", \"inf\" or \"-inf\"");
      }
      // For "f32s" this rounds to single precision, which gives back the float that Float32ToJson
      // wrote in short form.
      elements.push_back(static_cast<T>(element));
    }
    *value = EncodableValue(std::move(elements));
    return true;
  }

  std::string* error_;
  std::vector<PathStep> path_;
};

}  // namespace

// Starts at level 0 with an empty path. |value| is assigned only once the whole input has been
// converted, so a failure leaves it as it was.
bool ValueFromTypedJson(const json& input, EncodableValue* value, std::string* error) {
  return Converter(error).Convert(input, 0, value);
}

bool ParseTypedJson(const std::string& text, EncodableValue* value, std::string* error) {
  // Comes before parsing, so the size of the tree's nesting is bounded before the recursive
  // conversion sees it.
  if (NestsDeeperThan(text, kMaxJsonDepth)) {
    *error = TooDeep();
    return false;
  }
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
  // Visits by the exact type held, so an int32_t and an int64_t of equal value keep different
  // kinds. A doubly braced pair that begins with a string, as in json{{"i32", content}}, builds an
  // object with one member, not an array.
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
          // Bytes that are not UTF-8 cannot stand in a JSON string, so they are written as hex;
          // the bytes c3 28 give {"str_hex":"c328"}.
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
          // Starts as an explicit array because a default json is null, and an empty list would
          // then print as null, which ConvertList refuses. The same holds for the other arrays
          // built here.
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
          // Any other alternative keeps its place in the output but not its content. Convert does
          // not know this kind, so such output cannot be read back.
          return json{{"custom", nullptr}};
        }
      },
      static_cast<const flutter::EncodableVariant&>(value));
}

// Prints on one line and leaves non-ASCII characters as they are instead of escaping them.
std::string FormatTypedJson(const EncodableValue& value) {
  // Every string in the tree is valid UTF-8 by now, so dumping cannot fail.
  return TypedJsonFromValue(value).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Walks the text one character at a time; the lead byte gives the length and, for some leads, a
// narrower range for the second byte. For e0 80 80 the second byte must be at least a0, so this
// overlong form is refused. An empty string is valid.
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
      // Continuation bytes in lead position, c0 and c1, which could only begin overlong forms, and
      // anything above f4 end up here.
      return false;
    }
    // Catches a character cut off at the end, such as e2 82 with two bytes left of three, and
    // keeps the reads below inside the string. The subtraction cannot wrap because i is less than
    // size.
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
