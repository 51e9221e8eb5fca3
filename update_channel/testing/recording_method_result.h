// A flutter::MethodResult that records how a call was answered, for the
// update channel's tests.

#ifndef UPDATE_CHANNEL_TESTING_RECORDING_METHOD_RESULT_H_
#define UPDATE_CHANNEL_TESTING_RECORDING_METHOD_RESULT_H_

#include <optional>
#include <string>

#include "channel_codec/encodable_value.h"
#include "channel_codec/method_result.h"

namespace testing_support {

using flutter::EncodableValue;

// What a call was answered with.
struct Reply {
  enum class Kind { kNone, kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNone;
  // Counts answers of every kind, so a test can expect exactly 1. The other fields are not cleared
  // between answers: a success with a value followed by an error leaves count 2, kind kError and
  // the old value still set.
  int count = 0;
  // Also empty after a success answered with a null result, so kind has to tell that case from no
  // answer.
  std::optional<EncodableValue> value;
  std::string code;
  std::string message;
  bool has_details = false;
  bool destroyed = false;
};

// Borrows the Reply, which must outlive this object because even the destructor writes to it. The
// test can thus read the record after the handler has destroyed the result.
class RecordingResult : public flutter::MethodResult {
 public:
  explicit RecordingResult(Reply* reply) : reply_(reply) {}
  ~RecordingResult() override { reply_->destroyed = true; }

 protected:
  void SuccessInternal(const EncodableValue* result) override {
    Record(Reply::Kind::kSuccess);
    if (result != nullptr) {
      reply_->value = *result;
    }
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const EncodableValue* details) override {
    Record(Reply::Kind::kError);
    reply_->code = code;
    reply_->message = message;
    reply_->has_details = details != nullptr;
  }
  void NotImplementedInternal() override { Record(Reply::Kind::kNotImplemented); }

 private:
  void Record(Reply::Kind kind) {
    reply_->kind = kind;
    ++reply_->count;
  }
  Reply* reply_;
};

}  // namespace testing_support

#endif  // UPDATE_CHANNEL_TESTING_RECORDING_METHOD_RESULT_H_
