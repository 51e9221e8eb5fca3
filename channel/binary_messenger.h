// Sends and receives raw channel messages.

#ifndef CHANNEL_BINARY_MESSENGER_H_
#define CHANNEL_BINARY_MESSENGER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace flutter {

// Answers one message, or receives the answer to one. |reply| may be null when
// |reply_size| is 0 (an empty reply).
using BinaryReply = std::function<void(const uint8_t* reply, size_t reply_size)>;

// Handles one incoming message. |message| may be null when |message_size| is
// 0. |reply| may be kept and called later, also from another thread.
using BinaryMessageHandler =
    std::function<void(const uint8_t* message, size_t message_size, BinaryReply reply)>;

class BinaryMessenger {
 public:
  BinaryMessenger() = default;
  virtual ~BinaryMessenger() = default;

  BinaryMessenger(const BinaryMessenger&) = delete;
  BinaryMessenger& operator=(const BinaryMessenger&) = delete;

  // Sends |message| on |channel|; |reply|, when set, is called once with the
  // answer.
  virtual void Send(const std::string& channel, const uint8_t* message, size_t message_size,
                    BinaryReply reply = nullptr) const = 0;

  // Routes every message on |channel| to |handler|, replacing an earlier
  // handler; a null |handler| stops the routing.
  virtual void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) = 0;
};

}  // namespace flutter

#endif  // CHANNEL_BINARY_MESSENGER_H_
