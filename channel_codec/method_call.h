// A decoded method call: the method name and its arguments.

#ifndef CHANNEL_CODEC_METHOD_CALL_H_
#define CHANNEL_CODEC_METHOD_CALL_H_

#include <memory>
#include <string>
#include <utility>

#include "channel_codec/encodable_value.h"

namespace flutter {

class MethodCall {
 public:
  // |arguments| may be null: the call carries no arguments.
  MethodCall(std::string method_name, std::unique_ptr<EncodableValue> arguments)
      : method_name_(std::move(method_name)), arguments_(std::move(arguments)) {}

  MethodCall(const MethodCall&) = delete;
  MethodCall& operator=(const MethodCall&) = delete;

  const std::string& method_name() const { return method_name_; }

  // Null when the call carries no arguments. A decoded call always has them
  // (the null value when the message held none).
  const EncodableValue* arguments() const { return arguments_.get(); }

 private:
  std::string method_name_;
  std::unique_ptr<EncodableValue> arguments_;
};

}  // namespace flutter

#endif  // CHANNEL_CODEC_METHOD_CALL_H_
