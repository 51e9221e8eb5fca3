/*
 * Turns method calls into channel messages and back. An outgoing call is encoded and sent, and its
 * reply is decoded into the caller's result. An incoming message is decoded into a call and passed
 * to the handler with an EngineMethodResult that holds the reply function. The lambdas given to
 * the messenger capture the codec pointer and a copy of the name, not the channel, so they can run
 * after it is destroyed.
 */
#include "channel/method_channel.h"

#include <utility>

#include "base/logging.h"
#include "channel/engine_method_result.h"

namespace flutter {

MethodChannel::MethodChannel(BinaryMessenger* messenger, const std::string& name,
                             const MethodCodec* codec)
    : messenger_(messenger), name_(name), codec_(codec) {}

void MethodChannel::InvokeMethod(const std::string& method,
                                 std::unique_ptr<EncodableValue> arguments,
                                 std::unique_ptr<MethodResult> result) const {
  MethodCall call(method, std::move(arguments));
  std::unique_ptr<std::vector<uint8_t>> message = codec_->EncodeMethodCall(call);
  if (!result) {
    messenger_->Send(name_, message->data(), message->size(), nullptr);
    return;
  }
  // std::function needs a copyable target; the shared owner stands in for
  // the one-shot result.
  std::shared_ptr<MethodResult> shared_result(std::move(result));
  const MethodCodec* codec = codec_;
  std::string channel_name = name_;
  BinaryReply reply = [shared_result, codec, channel_name](const uint8_t* reply,
                                                           size_t reply_size) {
    // An empty reply is no envelope: it is what EngineMethodResult sends for NotImplemented, so it
    // is caught before decoding.
    if (reply_size == 0) {
      shared_result->NotImplemented();
      return;
    }
    if (!codec->DecodeAndProcessResponseEnvelope(reply, reply_size, shared_result.get())) {
      quorva::LogLine("Unable to decode the reply to a method call on channel " + channel_name);
    }
  };
  messenger_->Send(name_, message->data(), message->size(), std::move(reply));
}

void MethodChannel::SetMethodCallHandler(MethodCallHandler handler) const {
  // Wrapped in the lambda below, a null handler would reach the messenger as a non-null one and
  // the routing would not stop.
  if (!handler) {
    messenger_->SetMessageHandler(name_, nullptr);
    return;
  }
  const MethodCodec* codec = codec_;
  std::string channel_name = name_;
  BinaryMessageHandler binary_handler = [handler = std::move(handler), codec, channel_name](
                                            const uint8_t* message, size_t message_size,
                                            BinaryReply reply) {
    // The result comes first, so that a message that is no call is still
    // answered (with an empty reply).
    auto result = std::make_unique<EngineMethodResult>(std::move(reply), codec);
    std::unique_ptr<MethodCall> call = codec->DecodeMethodCall(message, message_size);
    if (!call) {
      quorva::LogLine("Unable to construct method call from message on channel " + channel_name);
      result->NotImplemented();
      return;
    }
    // The handler now owns the result; if it drops it unanswered, no reply is sent and the
    // destructor logs a warning.
    handler(*call, std::move(result));
  };
  messenger_->SetMessageHandler(name_, std::move(binary_handler));
}

}  // namespace flutter
