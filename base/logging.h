// Diagnostics: one line each, to standard error. The host attaches no
// console, so they are seen only where standard error is redirected; there is
// no log file.
//
//   quorva::LogLine("Failed to create view controller.");
//
// Tests read the lines through base/testing/log_capture.h.

#ifndef BASE_LOGGING_H_
#define BASE_LOGGING_H_

#include <string_view>

namespace quorva {

// Writes |line| and a line break, as one write, to standard error (or to the
// sink set below). Safe from any thread.
void LogLine(std::string_view line);

// Receives every line instead of standard error while it is set.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void Write(std::string_view line) = 0;
};

// Sets |sink| (null: standard error again) and returns the one it replaces.
// The sink must outlive its time as the current sink.
LogSink* SetLogSink(LogSink* sink);

}  // namespace quorva

#endif  // BASE_LOGGING_H_
