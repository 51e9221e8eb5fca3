/*
 * Turns method calls and their replies into bytes and back, leaving the encoding of the items
 * themselves to a StandardCodecSerializer. GetInstance hands out one shared codec per serializer
 * from a locked registry; a codec holds nothing but its serializer pointer. An encoder runs one
 * writer, and a decoder one reader, over the whole message, because alignment counts from the
 * message's first byte. Items carry no labels, so the order of writes here must match the order of
 * reads.
 */
#include "channel_codec/standard_method_codec.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <variant>

#include "base/logging.h"
#include "channel_codec/byte_streams.h"
#include "channel_codec/standard_codec_serializer.h"

namespace flutter {
namespace {

constexpr uint8_t kSuccessEnvelope = 0x00;
constexpr uint8_t kErrorEnvelope = 0x01;

}  // namespace

const StandardMethodCodec& StandardMethodCodec::GetInstance(
    const StandardCodecSerializer* serializer) {
  // Replacing null before the lookup makes null and the default serializer's address the same key,
  // hence the same codec.
  if (serializer == nullptr) {
    serializer = &StandardCodecSerializer::GetInstance();
  }
  // Codecs live until the process exits (callers keep plain references), so
  // the registry is never destroyed.
  struct Registry {
    std::mutex mutex;
    std::map<const StandardCodecSerializer*, std::unique_ptr<StandardMethodCodec>> codecs;
  };
  static std::once_flag created;
  static Registry* registry = nullptr;
  std::call_once(created, [] { registry = new Registry(); });
  // Held over both lookup and insertion, so two threads asking first for the same serializer
  // cannot create two codecs. Entries are never erased, so the returned reference stays valid
  // after the unlock.
  std::lock_guard<std::mutex> lock(registry->mutex);
  auto found = registry->codecs.find(serializer);
  if (found == registry->codecs.end()) {
    // The constructor is private, so std::make_unique could not call it.
    found = registry->codecs
                .emplace(serializer,
                         std::unique_ptr<StandardMethodCodec>(new StandardMethodCodec(serializer)))
                .first;
  }
  return *found->second;
}

// The serializer is borrowed, not owned. As the codec stays in the registry, the serializer must
// live until the process exits too.
StandardMethodCodec::StandardMethodCodec(const StandardCodecSerializer* serializer)
    : serializer_(serializer) {}

StandardMethodCodec::~StandardMethodCodec() = default;

std::unique_ptr<MethodCall> StandardMethodCodec::DecodeMethodCallInternal(
    const uint8_t* message, size_t message_size) const {
  ByteBufferStreamReader reader(message, message_size);
  EncodableValue name = serializer_->ReadValue(&reader);
  // A read the serializer stopped is a malformed message; the reader has
  // said why.
  if (reader.failed()) {
    return nullptr;
  }
  const auto* method_name = std::get_if<std::string>(&name);
  // An empty message also ends here: the read past its end yields null without failing the reader.
  if (method_name == nullptr) {
    quorva::LogLine("Invalid method call; method name is not a string.");
    return nullptr;
  }
  // A message that ends after the name still gives a call, with null arguments. The pointer itself
  // is set on every decoded call, even where the sender had no arguments.
  auto arguments = std::make_unique<EncodableValue>(serializer_->ReadValue(&reader));
  if (reader.failed()) {
    return nullptr;
  }
  return std::make_unique<MethodCall>(std::move(*method_name), std::move(arguments));
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeMethodCallInternal(
    const MethodCall& method_call) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(encoded.get());
  serializer_->WriteValue(EncodableValue(method_call.method_name()), &writer);
  if (method_call.arguments() != nullptr) {
    serializer_->WriteValue(*method_call.arguments(), &writer);
  } else {
    // Absent arguments still take one null item: "ping" alone becomes 07 04 70 69 6e 67 00.
    serializer_->WriteValue(EncodableValue(), &writer);
  }
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeSuccessEnvelopeInternal(
    const EncodableValue* result) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(encoded.get());
  // Written through the writer, not pushed onto the vector beforehand, and counted for alignment:
  // a float's type byte lands at offset 1, six padding bytes follow, and its value starts at
  // offset 8.
  writer.WriteByte(kSuccessEnvelope);
  if (result != nullptr) {
    serializer_->WriteValue(*result, &writer);
  } else {
    serializer_->WriteValue(EncodableValue(), &writer);
  }
  return encoded;
}

std::unique_ptr<std::vector<uint8_t>> StandardMethodCodec::EncodeErrorEnvelopeInternal(
    const std::string& error_code, const std::string& error_message,
    const EncodableValue* error_details) const {
  auto encoded = std::make_unique<std::vector<uint8_t>>();
  ByteBufferStreamWriter writer(encoded.get());
  writer.WriteByte(kErrorEnvelope);
  serializer_->WriteValue(EncodableValue(error_code), &writer);
  // An empty message travels as null, which the decoder turns back into an empty string. The code
  // has no such short form, since the decoder refuses a null code.
  if (error_message.empty()) {
    serializer_->WriteValue(EncodableValue(), &writer);
  } else {
    serializer_->WriteValue(EncodableValue(error_message), &writer);
  }
  if (error_details != nullptr) {
    serializer_->WriteValue(*error_details, &writer);
  } else {
    serializer_->WriteValue(EncodableValue(), &writer);
  }
  return encoded;
}

bool StandardMethodCodec::DecodeAndProcessResponseEnvelopeInternal(const uint8_t* response,
                                                                   size_t response_size,
                                                                   MethodResult* result) const {
  ByteBufferStreamReader reader(response, response_size);
  const uint8_t envelope = reader.ReadByte();
  switch (envelope) {
    case kSuccessEnvelope: {
      EncodableValue value = serializer_->ReadValue(&reader);
      // Checked before |result| is touched: false means it got no call, true means it got exactly
      // one.
      if (reader.failed()) {
        return false;
      }
      if (value.IsNull()) {
        result->Success();
      } else {
        result->Success(value);
      }
      return true;
    }
    case kErrorEnvelope: {
      EncodableValue code = serializer_->ReadValue(&reader);
      EncodableValue message = serializer_->ReadValue(&reader);
      EncodableValue details = serializer_->ReadValue(&reader);
      // One check covers the three reads, which relies on a stopped reader staying failed through
      // later reads.
      if (reader.failed()) {
        return false;
      }
      // An error code is always a string and a message a string or absent;
      // anything else is no error envelope of this codec.
      const auto* code_text = std::get_if<std::string>(&code);
      if (code_text == nullptr ||
          !(message.IsNull() || std::holds_alternative<std::string>(message))) {
        return false;
      }
      // std::get cannot throw here, as a message that is neither null nor a string was refused
      // above.
      const std::string message_text =
          message.IsNull() ? std::string() : std::get<std::string>(message);
      if (details.IsNull()) {
        result->Error(*code_text, message_text);
      } else {
        result->Error(*code_text, message_text, details);
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace flutter
