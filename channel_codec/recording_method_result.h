// A MethodResult for tests that records how it was answered.

#ifndef CHANNEL_CODEC_RECORDING_METHOD_RESULT_H_
#define CHANNEL_CODEC_RECORDING_METHOD_RESULT_H_

#include <memory>
#include <string>

#include "channel_codec/encodable_value.h"
#include "channel_codec/method_result.h"

namespace quorva_testing {

// Each kind of answer goes through one recording step into a struct supplied by the caller, so the
// outcome can still be read after the result object is gone.
struct RecordedAnswer {
  enum class Kind { kNone, kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNone;
  // Stays 0 until the first answer; Success followed by Error leaves 2 here, with kind and value
  // taken from the Error.
  int answers = 0;
  // Success value or error details; null when the answer carried none.
  std::unique_ptr<flutter::EncodableValue> value;
  // Written only by an error and not cleared by a later answer, so read the strings together with
  // kind.
  std::string error_code;
  std::string error_message;
};

class RecordingMethodResult : public flutter::MethodResult {
 public:
  explicit RecordingMethodResult(RecordedAnswer* answer) : answer_(answer) {}

 protected:
  void SuccessInternal(const flutter::EncodableValue* result) override {
    Record(RecordedAnswer::Kind::kSuccess, result);
  }
  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const flutter::EncodableValue* error_details) override {
    Record(RecordedAnswer::Kind::kError, error_details);
    answer_->error_code = error_code;
    answer_->error_message = error_message;
  }
  void NotImplementedInternal() override { Record(RecordedAnswer::Kind::kNotImplemented, nullptr); }

 private:
  // Copies the value because the pointer is only borrowed from whoever answers.
  void Record(RecordedAnswer::Kind kind, const flutter::EncodableValue* value) {
    answer_->kind = kind;
    ++answer_->answers;
    answer_->value = value ? std::make_unique<flutter::EncodableValue>(*value) : nullptr;
  }

  // Not owned; must be non-null and outlive the last answer.
  RecordedAnswer* answer_;
};

}  // namespace quorva_testing

#endif  // CHANNEL_CODEC_RECORDING_METHOD_RESULT_H_
