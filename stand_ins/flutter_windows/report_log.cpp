/*
 * Builds JSON event lines as strings and appends them to a report file named by an environment
 * variable. JsonFields collects members through Key and AppendJsonString, FormatEvent wraps them
 * into one object, and Report and ReportRaw hand the finished line to the single ReportFile. That
 * file is opened on the first event, and a mutex keeps writes from several threads apart. Escaping
 * removes raw line breaks from string values, which is what lets one line hold one object.
 */
#include "stand_ins/flutter_windows/report_log.h"

#include <windows.h>

#include <cstdio>
#include <mutex>

#include "base/unique_resource.h"

namespace stand_in {
namespace {

// Length of the valid UTF-8 sequence starting at |s[i]|, or 0.
size_t Utf8SequenceLength(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  uint32_t code_point;
  if (lead < 0x80) return 1;
  // Leads 0x80 to 0xC1 end in the final 0: continuation bytes cannot start a sequence, and 0xC0
  // and 0xC1 could only begin overlong two-byte forms. That is why the overlong check below needs
  // only lengths 3 and 4.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a truncated sequence.
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
  if ((length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000) ||
      (code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) {
    return 0;
  }
  return length;
}

class ReportFile {
 public:
  ReportFile() {
    // With size 0 the call returns the length including the terminator; the second call returns it
    // without. A second result of needed or more means the value grew in between, and then no file
    // is opened.
    const DWORD needed = GetEnvironmentVariableW(L"STAND_IN_EMBEDDING_REPORT", nullptr, 0);
    if (needed == 0) return;
    std::wstring path(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"STAND_IN_EMBEDDING_REPORT", &path[0], needed);
    if (length == 0 || length >= needed) return;
    path.resize(length);
    // FILE_APPEND_DATA makes writes land at the end of the file, and OPEN_ALWAYS keeps the lines
    // it already holds.
    file_.reset(CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  }

  void WriteLine(std::string line) {
    if (!file_) return;
    line += '\n';
    std::lock_guard<std::mutex> guard(mutex_);
    // One write per line: once it returns, readers of the file see the whole
    // line. Nothing is flushed to the disk; the report is read while the
    // machine runs, not after a crash of it.
    DWORD written = 0;
    WriteFile(file_.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }

 private:
  quorva::UniqueFileHandle file_;
  std::mutex mutex_;
};

ReportFile& TheReportFile() {
  // Constructed on first use, once even when threads race here, so a later change of the
  // environment variable has no effect.
  static ReportFile file;
  return file;
}

}  // namespace

void AppendJsonString(std::string& out, const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = Utf8SequenceLength(text, i);
      if (length == 0) {
        out += "\xEF\xBF\xBD";
        // Skips one byte only, so the following byte is judged afresh: a truncated E2 82 gives two
        // U+FFFD.
        ++i;
      } else {
        out.append(text, i, length);
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

void JsonFields::Key(const char* key) {
  // Empty text marks the first member, so commas stand only between members. Duplicate keys are
  // not detected.
  if (!text_.empty()) text_ += ',';
  AppendJsonString(text_, key);
  text_ += ':';
}

JsonFields& JsonFields::Add(const char* key, const std::string& value) {
  Key(key);
  AppendJsonString(text_, value);
  return *this;
}

JsonFields& JsonFields::Add(const char* key, const char* value) {
  // Without this overload a string literal would pick the bool one, because pointer to bool is a
  // standard conversion and std::string a user-defined one.
  if (value == nullptr) return AddNull(key);
  return Add(key, std::string(value));
}

JsonFields& JsonFields::Add(const char* key, int64_t value) {
  Key(key);
  text_ += std::to_string(value);
  return *this;
}

JsonFields& JsonFields::Add(const char* key, bool value) {
  Key(key);
  text_ += value ? "true" : "false";
  return *this;
}

JsonFields& JsonFields::AddNull(const char* key) {
  Key(key);
  text_ += "null";
  return *this;
}

JsonFields& JsonFields::AddInts(const char* key, const std::vector<int64_t>& values) {
  Key(key);
  text_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text_ += ',';
    text_ += std::to_string(values[i]);
  }
  text_ += ']';
  return *this;
}

JsonFields& JsonFields::AddStrings(const char* key, const std::vector<std::string>& values) {
  Key(key);
  text_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) text_ += ',';
    AppendJsonString(text_, values[i]);
  }
  text_ += ']';
  return *this;
}

JsonFields& JsonFields::AddRaw(const char* key, const std::string& json) {
  Key(key);
  // Copied in unescaped and unchecked; a malformed value spoils the whole event line.
  text_ += json;
  return *this;
}

std::string FormatEvent(const std::string& event, const std::string& fields_json) {
  std::string line = "{\"event\":";
  AppendJsonString(line, event);
  // The comma depends on there being fields: event e with "a":1 gives {"event":"e","a":1}, and
  // without fields {"event":"e"}.
  if (!fields_json.empty()) {
    line += ',';
    line += fields_json;
  }
  line += '}';
  return line;
}

void Report(const std::string& event, const JsonFields& fields) {
  TheReportFile().WriteLine(FormatEvent(event, fields.text()));
}

void ReportRaw(const std::string& event, const std::string& fields_json) {
  TheReportFile().WriteLine(FormatEvent(event, fields_json));
}

std::string ToHex(const uint8_t* data, size_t size) {
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  // A null pointer is fine with size 0, since data is read only inside the loop.
  for (size_t i = 0; i < size; ++i) {
    hex += kHex[data[i] >> 4];
    hex += kHex[data[i] & 0xF];
  }
  return hex;
}

}  // namespace stand_in
