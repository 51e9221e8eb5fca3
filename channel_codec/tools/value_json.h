// Values in typed JSON, for people who inspect or craft channel traffic:
//
//   null, true, false
//   {"i32": n}  {"i64": n}  {"f64": x}      x may also be "nan", "inf", "-inf"
//   {"str": "text"}  {"str_hex": "..."}     str_hex for bytes that are not UTF-8
//   {"u8": [..]}  {"i32s": [..]}  {"i64s": [..]}  {"f64s": [..]}  {"f32s": [..]}
//   {"list": [..]}  {"map": [[key, value], ..]}
//
// Lists and maps nest at most as deeply as a reader accepts
// (StandardCodecSerializer::kMaxNestingDepth levels); deeper input is refused.
//
// Output uses "str" whenever the bytes are valid UTF-8 and lists map entries
// in the map's own key order. A custom value, which has no byte form, shows
// as {"custom": null} and cannot be read back.

#ifndef CHANNEL_CODEC_TOOLS_VALUE_JSON_H_
#define CHANNEL_CODEC_TOOLS_VALUE_JSON_H_

#include <string>

#include <nlohmann/json.hpp>

#include "channel_codec/encodable_value.h"

namespace channel_codec_tool {

// Converts parsed typed JSON. On bad input returns false and says why (and
// where) in |error|.
bool ValueFromTypedJson(const nlohmann::json& json, flutter::EncodableValue* value,
                        std::string* error);

// Parses typed JSON text.
bool ParseTypedJson(const std::string& text, flutter::EncodableValue* value, std::string* error);

nlohmann::json TypedJsonFromValue(const flutter::EncodableValue& value);

// One line of typed JSON, without a line end.
std::string FormatTypedJson(const flutter::EncodableValue& value);

// Whether |bytes| is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool IsValidUtf8(const std::string& bytes);

}  // namespace channel_codec_tool

#endif  // CHANNEL_CODEC_TOOLS_VALUE_JSON_H_
