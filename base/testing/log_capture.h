// Collects the diagnostic lines written while it lives, or drops them.
//
//   quorva_testing::ScopedLogCapture log;
//   ...
//   EXPECT_EQ(log.text(), "Invalid read in StandardCodecByteStreamReader\n");

#ifndef BASE_TESTING_LOG_CAPTURE_H_
#define BASE_TESTING_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/logging.h"

namespace quorva_testing {

class ScopedLogCapture : public quorva::LogSink {
 public:
  ScopedLogCapture() : previous_(quorva::SetLogSink(this)) {}
  ~ScopedLogCapture() override { quorva::SetLogSink(previous_); }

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
  quorva::LogSink* const previous_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Drops every line written while it lives: for fuzzers and benchmarks, where
// malformed input is the normal case and its lines are not what is measured.
class ScopedLogSilence : public quorva::LogSink {
 public:
  ScopedLogSilence() : previous_(quorva::SetLogSink(this)) {}
  ~ScopedLogSilence() override { quorva::SetLogSink(previous_); }

  ScopedLogSilence(const ScopedLogSilence&) = delete;
  ScopedLogSilence& operator=(const ScopedLogSilence&) = delete;

  void Write(std::string_view) override {}

 private:
  quorva::LogSink* const previous_;
};

}  // namespace quorva_testing

#endif  // BASE_TESTING_LOG_CAPTURE_H_
