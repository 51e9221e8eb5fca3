// The stand-in embedding's event report: JSON Lines written to the file named
// by STAND_IN_EMBEDDING_REPORT, one object per event with "event" first.

#ifndef STAND_INS_FLUTTER_WINDOWS_REPORT_LOG_H_
#define STAND_INS_FLUTTER_WINDOWS_REPORT_LOG_H_

#include <cstdint>
#include <string>
#include <vector>

namespace stand_in {

// Appends |text| to |out| as a quoted JSON string. Valid UTF-8 passes through;
// every byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
void AppendJsonString(std::string& out, const std::string& text);

// The members of one event object after "event", built in order.
class JsonFields {
 public:
  JsonFields& Add(const char* key, const std::string& value);
  JsonFields& Add(const char* key, const char* value);  // null gives JSON null
  JsonFields& Add(const char* key, int64_t value);
  JsonFields& Add(const char* key, bool value);
  JsonFields& AddNull(const char* key);
  JsonFields& AddInts(const char* key, const std::vector<int64_t>& values);
  JsonFields& AddStrings(const char* key, const std::vector<std::string>& values);
  // |json| must already be a complete JSON value.
  JsonFields& AddRaw(const char* key, const std::string& json);

  const std::string& text() const { return text_; }

 private:
  void Key(const char* key);
  std::string text_;
};

// The line for one event, without the line end: {"event":"name",<fields>}.
std::string FormatEvent(const std::string& event, const std::string& fields_json);

// Writes one event to the report when one was asked for. Safe from any thread;
// each line reaches the file before the call returns.
void Report(const std::string& event, const JsonFields& fields = JsonFields());
void ReportRaw(const std::string& event, const std::string& fields_json);

// Lowercase hex of |size| bytes, no separators.
std::string ToHex(const uint8_t* data, size_t size);

}  // namespace stand_in

#endif  // STAND_INS_FLUTTER_WINDOWS_REPORT_LOG_H_
