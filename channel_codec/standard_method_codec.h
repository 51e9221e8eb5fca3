// The method codec of the standard value encoding: a call is its name item
// followed by its arguments item; a reply is an envelope byte (0x00 success,
// 0x01 error) followed by its items; not implemented is an empty reply.
// A message whose read the serializer stops (lists and maps nested too deeply,
// a count the message cannot hold) decodes as no call and no envelope; other
// malformed items keep their fallback values and bytes after the last item
// are ignored.

#ifndef CHANNEL_CODEC_STANDARD_METHOD_CODEC_H_
#define CHANNEL_CODEC_STANDARD_METHOD_CODEC_H_

#include "channel_codec/method_codec.h"

namespace flutter {

class StandardCodecSerializer;

class StandardMethodCodec : public MethodCodec {
 public:
  // The one codec for |serializer| (the default serializer when null),
  // created on first request and kept for the life of the process.
  static const StandardMethodCodec& GetInstance(
      const StandardCodecSerializer* serializer = nullptr);

  ~StandardMethodCodec() override;

  const StandardCodecSerializer& serializer() const { return *serializer_; }

 protected:
  std::unique_ptr<MethodCall> DecodeMethodCallInternal(const uint8_t* message,
                                                       size_t message_size) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeMethodCallInternal(
      const MethodCall& method_call) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeSuccessEnvelopeInternal(
      const EncodableValue* result) const override;
  std::unique_ptr<std::vector<uint8_t>> EncodeErrorEnvelopeInternal(
      const std::string& error_code, const std::string& error_message,
      const EncodableValue* error_details) const override;
  bool DecodeAndProcessResponseEnvelopeInternal(const uint8_t* response, size_t response_size,
                                                MethodResult* result) const override;

 private:
  explicit StandardMethodCodec(const StandardCodecSerializer* serializer);

  const StandardCodecSerializer* serializer_;
};

}  // namespace flutter

#endif  // CHANNEL_CODEC_STANDARD_METHOD_CODEC_H_
