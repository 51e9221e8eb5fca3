// A MethodResult for tests that records how a call was answered.
//
//   quorva_testing::RecordedReply reply;
//   handler(call, std::make_unique<quorva_testing::RecordingMethodResult>(&reply));
//   EXPECT_EQ(reply.kind, quorva_testing::RecordedReply::Kind::kSuccess);

#ifndef CHANNEL_CODEC_TESTING_RECORDING_METHOD_RESULT_H_
#define CHANNEL_CODEC_TESTING_RECORDING_METHOD_RESULT_H_

#include <optional>
#include <string>

#include "channel_codec/encodable_value.h"
#include "channel_codec/method_result.h"

namespace quorva_testing {

// What a call was answered with. |reply| must outlive the result.
struct RecordedReply {
  enum class Kind { kNone, kSuccess, kError, kNotImplemented };
  // The latest answer; |count| says how many reached the result.
  Kind kind = Kind::kNone;
  int count = 0;
  // The success value or the error details; empty when the answer had none.
  std::optional<flutter::EncodableValue> value;
  std::string code;
  std::string message;
  bool has_details = false;
  // Whether the result object has been destroyed.
  bool destroyed = false;
};

class RecordingMethodResult : public flutter::MethodResult {
 public:
  explicit RecordingMethodResult(RecordedReply* reply) : reply_(reply) {}
  ~RecordingMethodResult() override { reply_->destroyed = true; }

 protected:
  void SuccessInternal(const flutter::EncodableValue* result) override {
    Record(RecordedReply::Kind::kSuccess, result);
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const flutter::EncodableValue* details) override {
    Record(RecordedReply::Kind::kError, details);
    reply_->code = code;
    reply_->message = message;
    reply_->has_details = details != nullptr;
  }
  void NotImplementedInternal() override { Record(RecordedReply::Kind::kNotImplemented, nullptr); }

 private:
  void Record(RecordedReply::Kind kind, const flutter::EncodableValue* value) {
    reply_->kind = kind;
    ++reply_->count;
    if (value != nullptr) {
      reply_->value = *value;
    } else {
      reply_->value.reset();
    }
  }

  RecordedReply* reply_;
};

}  // namespace quorva_testing

#endif  // CHANNEL_CODEC_TESTING_RECORDING_METHOD_RESULT_H_
