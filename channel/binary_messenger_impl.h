// The messenger over the embedding's FlutterDesktopMessenger* functions.

#ifndef CHANNEL_BINARY_MESSENGER_IMPL_H_
#define CHANNEL_BINARY_MESSENGER_IMPL_H_

#include <map>
#include <string>

#include "channel/binary_messenger.h"
#include "embedding/flutter_desktop_embedding.h"

namespace flutter {

class BinaryMessengerImpl : public BinaryMessenger {
 public:
  // |core_messenger| must outlive every message it delivers to this object's
  // handlers; the handlers stay registered with it after this object is gone,
  // so destroy this object only together with (or after) the engine.
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef core_messenger);
  ~BinaryMessengerImpl() override;

  FlutterDesktopMessengerRef messenger() const { return messenger_; }

  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            BinaryReply reply = nullptr) const override;
  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override;

 private:
  FlutterDesktopMessengerRef messenger_;
  // The embedding holds the address of each stored handler; a replaced
  // handler keeps its node, and with it its address.
  std::map<std::string, BinaryMessageHandler> handlers_;
};

}  // namespace flutter

#endif  // CHANNEL_BINARY_MESSENGER_IMPL_H_
