// The engine's messenger: channel callbacks, incoming messages with their
// response handles, the lock that keeps a reply and the engine's end apart,
// and a reference count that lets the messenger outlive the engine.

#ifndef STAND_INS_FLUTTER_WINDOWS_MESSENGER_H_
#define STAND_INS_FLUTTER_WINDOWS_MESSENGER_H_

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "embedding/flutter_desktop_embedding.h"

// One incoming message that still waits for its response.
struct FlutterDesktopMessageResponseHandle {
  uint64_t id;
  std::string channel;
};

namespace stand_in {

// What the status page shows of the channel traffic.
struct ChannelTrafficEntry {
  enum class Kind { kMessage, kReply, kNoCallback };
  Kind kind;
  std::string channel;
  size_t size;
  std::string hex;  // the first bytes
};

}  // namespace stand_in

struct FlutterDesktopMessenger {
 public:
  // Starts with one reference, the engine's.
  FlutterDesktopMessenger() = default;
  FlutterDesktopMessenger(const FlutterDesktopMessenger&) = delete;
  FlutterDesktopMessenger& operator=(const FlutterDesktopMessenger&) = delete;

  void AddRef();
  // Deletes the messenger with the last reference.
  void Release();

  // The lock a reply holds around its availability check and its response;
  // the engine takes it to end the messenger's availability.
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  bool IsAvailable() const { return available_.load(); }

  void SetCallback(const char* channel, FlutterDesktopMessageCallback callback, void* user_data);

  // Delivers |bytes| on |channel| on the calling thread with a fresh response
  // handle; a channel without a callback gets an empty reply at once. False
  // when the messenger has ended.
  bool Deliver(const std::string& channel, const std::vector<uint8_t>& bytes);

  // Answers a message once; later answers with the same handle, unknown
  // handles and answers after the end are refused and reported.
  void SendResponse(const FlutterDesktopMessageResponseHandle* handle, const uint8_t* data,
                    size_t size);

  // Ends the messenger with the engine: not available any more (under the
  // lock), callbacks dropped, each unanswered message reported as no_reply.
  void Shutdown();

  // Posts |message| to |window| whenever the traffic shown changes (from any
  // thread); a null window stops it.
  void NotifyOnChange(HWND window, UINT message);

  std::vector<stand_in::ChannelTrafficEntry> RecentTraffic() const;
  size_t PendingResponseCount() const;

 private:
  struct Callback {
    FlutterDesktopMessageCallback function;
    void* user_data;
  };

  ~FlutterDesktopMessenger() = default;
  // Requires state_mutex_.
  void AddTraffic(stand_in::ChannelTrafficEntry::Kind kind, const std::string& channel,
                  const uint8_t* data, size_t size);

  std::atomic<int> references_{1};
  std::recursive_mutex lock_;
  std::atomic<bool> available_{true};

  mutable std::mutex state_mutex_;
  std::map<std::string, Callback> callbacks_;
  std::vector<std::unique_ptr<FlutterDesktopMessageResponseHandle>> pending_;
  uint64_t next_response_id_ = 1;
  std::deque<stand_in::ChannelTrafficEntry> traffic_;
  HWND notify_window_ = nullptr;
  UINT notify_message_ = 0;
};

#endif  // STAND_INS_FLUTTER_WINDOWS_MESSENGER_H_
