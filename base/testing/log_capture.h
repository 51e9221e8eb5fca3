// Collects the diagnostic lines written while it lives, or drops them.
//
//   base::testing::ScopedLogCapture log;
//   ...
//   EXPECT_EQ(log.text(), "Invalid read in StandardCodecByteStreamReader\n");

#ifndef BASE_TESTING_LOG_CAPTURE_H_
#define BASE_TESTING_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"

namespace base::testing {

class ScopedLogCapture : public LogSink {
 public:
  ScopedLogCapture() : previous_(SetLogSink(this)) {}
  ~ScopedLogCapture() override { SetLogSink(previous_); }

  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  void Write(std::string_view line) override {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(line);
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

  // Every line so far, each followed by a line break, as standard error
  // would have shown them.
  std::string text() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const std::string& line : lines_) {
      all += line;
      all += '\n';
    }
    return all;
  }

 private:
  LogSink* const previous_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Drops every line written while it lives: for fuzzers and benchmarks, where
// malformed input is the normal case and its lines are not what is measured.
class ScopedLogSilence : public LogSink {
 public:
  ScopedLogSilence() : previous_(SetLogSink(this)) {}
  ~ScopedLogSilence() override { SetLogSink(previous_); }

  ScopedLogSilence(const ScopedLogSilence&) = delete;
  ScopedLogSilence& operator=(const ScopedLogSilence&) = delete;

  void Write(std::string_view) override {}

 private:
  LogSink* const previous_;
};

}  // namespace base::testing

#endif  // BASE_TESTING_LOG_CAPTURE_H_
