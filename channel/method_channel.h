// A named channel for method calls, over a messenger and a method codec.

#ifndef CHANNEL_METHOD_CHANNEL_H_
#define CHANNEL_METHOD_CHANNEL_H_

#include <functional>
#include <memory>
#include <string>

#include "channel/binary_messenger.h"
#include "channel_codec/encodable_value.h"
#include "channel_codec/method_call.h"
#include "channel_codec/method_codec.h"
#include "channel_codec/method_result.h"

namespace flutter {

class MethodChannel {
 public:
  // The handler owns |result| and answers through it, now or later.
  using MethodCallHandler =
      std::function<void(const MethodCall& call, std::unique_ptr<MethodResult> result)>;

  // |messenger| and |codec| must outlive the channel and every handler it
  // sets.
  MethodChannel(BinaryMessenger* messenger, const std::string& name, const MethodCodec* codec);
  ~MethodChannel() = default;

  MethodChannel(const MethodChannel&) = delete;
  MethodChannel& operator=(const MethodChannel&) = delete;

  const std::string& name() const { return name_; }

  // Calls |method| on the other side; |result|, when set, receives the reply
  // (NotImplemented for an empty one).
  void InvokeMethod(const std::string& method, std::unique_ptr<EncodableValue> arguments = nullptr,
                    std::unique_ptr<MethodResult> result = nullptr) const;

  // Routes the calls on this channel to |handler|; a null handler stops the
  // routing. The handler stays set after the channel is destroyed.
  void SetMethodCallHandler(MethodCallHandler handler) const;

 private:
  BinaryMessenger* messenger_;
  std::string name_;
  const MethodCodec* codec_;
};

}  // namespace flutter

#endif  // CHANNEL_METHOD_CHANNEL_H_
