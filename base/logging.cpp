#include "base/logging.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace quorva {
namespace {

std::atomic<LogSink*> current_sink{nullptr};

}  // namespace

void LogLine(std::string_view line) {
  if (LogSink* sink = current_sink.load(std::memory_order_acquire)) {
    sink->Write(line);
    return;
  }
  // One write, so lines from two threads do not interleave.
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

LogSink* SetLogSink(LogSink* sink) {
  return current_sink.exchange(sink, std::memory_order_acq_rel);
}

}  // namespace quorva
