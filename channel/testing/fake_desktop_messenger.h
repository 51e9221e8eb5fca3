// A stand-in for the embedding's FlutterDesktopMessenger* functions in native
// test programs: it records every call, delivers messages to the callbacks
// set for a channel and keeps the responses it is given.

#ifndef CHANNEL_TESTING_FAKE_DESKTOP_MESSENGER_H_
#define CHANNEL_TESTING_FAKE_DESKTOP_MESSENGER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "embedding/flutter_desktop_embedding.h"

namespace quorva_testing {

struct FakeResponse {
  const FlutterDesktopMessageResponseHandle* handle = nullptr;
  bool data_was_null = false;
  std::vector<uint8_t> bytes;
  // Whether the messenger's lock was held by the sending thread.
  bool under_lock = false;
  std::thread::id thread;
};

struct FakeSentMessage {
  std::string channel;
  std::vector<uint8_t> bytes;
  bool with_reply = false;
  FlutterDesktopBinaryReply reply = nullptr;
  void* reply_user_data = nullptr;
};

// The one fake messenger of the process. Reset() before each test.
class FakeDesktopMessenger {
 public:
  static FakeDesktopMessenger& Get();

  FlutterDesktopMessengerRef ref();

  // Forgets everything and makes the messenger available again.
  void Reset();

  // Delivers |bytes| on |channel| as the embedding would, with a new response
  // handle; returns false when no callback is set for the channel.
  bool Deliver(const std::string& channel, const std::vector<uint8_t>& bytes);
  // The handle the last Deliver() used.
  const FlutterDesktopMessageResponseHandle* last_handle() const;

  // Everything below is read by tests and written by the C functions.
  std::mutex mutex;                     // Guards the records.
  std::recursive_mutex messenger_lock;  // What Lock() and Unlock() take.
  bool available = true;
  bool lock_returns_null = false;
  bool send_with_reply_succeeds = true;
  int add_refs = 0;
  int releases = 0;
  // The order of the reply-path calls: "lock", "available", "send", "unlock".
  std::vector<std::string> calls;
  std::vector<FakeResponse> responses;
  std::vector<FakeSentMessage> sent;
  struct Callback {
    FlutterDesktopMessageCallback callback = nullptr;
    void* user_data = nullptr;
  };
  std::map<std::string, Callback> callbacks;
  // Every SetCallback call, in order.
  std::vector<std::pair<std::string, Callback>> set_callback_calls;
  int lock_depth = 0;
  std::thread::id lock_owner;

 private:
  uintptr_t next_handle_ = 0;
};

}  // namespace quorva_testing

#endif  // CHANNEL_TESTING_FAKE_DESKTOP_MESSENGER_H_
