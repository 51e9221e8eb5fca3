#include "channel/engine_method_result.h"

#include <utility>

#include "base/logging.h"

namespace flutter {

EngineMethodResult::EngineMethodResult(BinaryReply reply_handler, const MethodCodec* codec)
    : reply_handler_(std::move(reply_handler)), codec_(codec) {}

EngineMethodResult::~EngineMethodResult() {
  if (reply_handler_) {
    // The caller on the other side waits for an answer that never comes.
    quorva::LogLine("Warning: Failed to respond to a message. This is a memory leak.");
  }
}

void EngineMethodResult::SuccessInternal(const EncodableValue* result) {
  std::unique_ptr<std::vector<uint8_t>> data = codec_->EncodeSuccessEnvelope(result);
  SendResponseData(data.get());
}

void EngineMethodResult::ErrorInternal(const std::string& error_code,
                                       const std::string& error_message,
                                       const EncodableValue* error_details) {
  std::unique_ptr<std::vector<uint8_t>> data =
      codec_->EncodeErrorEnvelope(error_code, error_message, error_details);
  SendResponseData(data.get());
}

void EngineMethodResult::NotImplementedInternal() { SendResponseData(nullptr); }

void EngineMethodResult::SendResponseData(const std::vector<uint8_t>* data) {
  if (!reply_handler_) {
    quorva::LogLine(
        "Error: Only one of Success, Error, or NotImplemented can be called,"
        " and it can be called exactly once. Ignoring duplicate result.");
    return;
  }
  // Empty the slot before replying, so that the reply function is released
  // even if it answers by calling back into this object.
  BinaryReply reply = std::move(reply_handler_);
  reply_handler_ = nullptr;
  if (data != nullptr && !data->empty()) {
    reply(data->data(), data->size());
  } else {
    reply(nullptr, 0);
  }
}

}  // namespace flutter
