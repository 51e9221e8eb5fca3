// The answer to a method call that arrived from the engine: encodes the
// answer with the channel's codec and sends it through the message's reply
// function, once.

#ifndef CHANNEL_ENGINE_METHOD_RESULT_H_
#define CHANNEL_ENGINE_METHOD_RESULT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/binary_messenger.h"
#include "channel_codec/method_codec.h"
#include "channel_codec/method_result.h"

namespace flutter {

class EngineMethodResult : public MethodResult {
 public:
  // |codec| must outlive this object.
  EngineMethodResult(BinaryReply reply_handler, const MethodCodec* codec);
  // Unanswered, writes a warning and sends nothing.
  ~EngineMethodResult() override;

 protected:
  void SuccessInternal(const EncodableValue* result) override;
  void ErrorInternal(const std::string& error_code, const std::string& error_message,
                     const EncodableValue* error_details) override;
  void NotImplementedInternal() override;

 private:
  // Sends |data| (null for an empty reply) and empties the reply slot.
  void SendResponseData(const std::vector<uint8_t>* data);

  // The reply slot: holds the reply function until the first answer.
  BinaryReply reply_handler_;
  const MethodCodec* codec_;
};

}  // namespace flutter

#endif  // CHANNEL_ENGINE_METHOD_RESULT_H_
