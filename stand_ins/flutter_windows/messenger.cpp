/*
 * Carries messages from the engine's side to channel callbacks and takes their answers back, from
 * whichever thread they come. Deliver puts a handle on the pending list, and SendResponse or
 * Shutdown takes it off, so a message ends in one reply or one no_reply line. state_mutex_ guards
 * the callbacks, pending handles and traffic, and is released before a callback runs. Reference
 * counting lets a messenger outlive its engine, but after Shutdown it accepts nothing more.
 */
#include "stand_ins/flutter_windows/messenger.h"

#include <algorithm>

#include "stand_ins/flutter_windows/report_log.h"

namespace {

constexpr size_t kTrafficShown = 12;
constexpr size_t kHexShown = 24;

}  // namespace

void FlutterDesktopMessenger::AddRef() { references_.fetch_add(1); }

// fetch_sub returns the count before the subtraction, so 1 means this was the last reference. The
// caller must not touch the object afterwards.
void FlutterDesktopMessenger::Release() {
  if (references_.fetch_sub(1) == 1) delete this;
}

// A null callback removes the channel's entry; a second one for the same channel replaces the
// first.
void FlutterDesktopMessenger::SetCallback(const char* channel,
                                          FlutterDesktopMessageCallback callback, void* user_data) {
  if (channel == nullptr) return;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (!available_.load()) return;
    if (callback == nullptr) {
      callbacks_.erase(channel);
    } else {
      callbacks_[channel] = Callback{callback, user_data};
    }
  }
  stand_in::Report(
      "set_callback",
      stand_in::JsonFields().Add("channel", channel).Add("removed", callback == nullptr));
}

// Returns false only when the engine has ended. True means the message was taken, even if nobody
// listens.
bool FlutterDesktopMessenger::Deliver(const std::string& channel,
                                      const std::vector<uint8_t>& bytes) {
  const FlutterDesktopMessageResponseHandle* handle = nullptr;
  Callback callback{nullptr, nullptr};
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    if (!available_.load()) return false;
    pending_.push_back(std::make_unique<FlutterDesktopMessageResponseHandle>(
        FlutterDesktopMessageResponseHandle{next_response_id_++, channel}));
    // The list holds pointers, so this address stays valid when the vector grows.
    handle = pending_.back().get();
    AddTraffic(stand_in::ChannelTrafficEntry::Kind::kMessage, channel, bytes.data(), bytes.size());
    const auto found = callbacks_.find(channel);
    if (found != callbacks_.end()) {
      callback = found->second;
    } else {
      AddTraffic(stand_in::ChannelTrafficEntry::Kind::kNoCallback, channel, nullptr, 0);
    }
  }
  if (callback.function == nullptr) {
    // Nobody listens on the channel: the sender gets an empty reply.
    SendResponse(handle, nullptr, 0);
    return true;
  }
  // The callback may end the engine and drop the engine's reference.
  AddRef();
  const FlutterDesktopMessage message{sizeof(FlutterDesktopMessage), channel.c_str(),
                                      bytes.empty() ? nullptr : bytes.data(), bytes.size(), handle};
  // Called without state_mutex_, which is not recursive, so the callback may answer at once or
  // change callbacks.
  callback.function(this, &message, callback.user_data);
  Release();
  return true;
}

void FlutterDesktopMessenger::SendResponse(const FlutterDesktopMessageResponseHandle* handle,
                                           const uint8_t* data, size_t size) {
  if (data == nullptr) size = 0;
  std::string channel;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    // Compares addresses without reading through the given handle, so a stale or null one is
    // simply not found.
    const auto found =
        std::find_if(pending_.begin(), pending_.end(),
                     [handle](const auto& pending) { return pending.get() == handle; });
    if (found == pending_.end()) {
      const char* reason = available_.load() ? "unknown or already answered response handle"
                                             : "the engine has ended";
      stand_in::Report("reply_rejected", stand_in::JsonFields().Add("reason", reason));
      return;
    }
    // Copied first, because erasing destroys the handle that holds the name.
    channel = (*found)->channel;
    pending_.erase(found);
    AddTraffic(stand_in::ChannelTrafficEntry::Kind::kReply, channel, data, size);
  }
  stand_in::Report(
      "reply",
      stand_in::JsonFields().Add("channel", channel).Add("hex", stand_in::ToHex(data, size)));
}

void FlutterDesktopMessenger::Shutdown() {
  {
    // Waits for a thread that holds lock_ to finish its answer before availability changes.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    available_.store(false);
  }
  std::vector<std::unique_ptr<FlutterDesktopMessageResponseHandle>> unanswered;
  {
    std::lock_guard<std::mutex> guard(state_mutex_);
    callbacks_.clear();
    // Emptying the list under the mutex means a late answer finds nothing, and each handle is
    // reported once.
    unanswered.swap(pending_);
    notify_window_ = nullptr;
  }
  for (const auto& handle : unanswered) {
    stand_in::Report("no_reply", stand_in::JsonFields().Add("channel", handle->channel));
  }
}

void FlutterDesktopMessenger::NotifyOnChange(HWND window, UINT message) {
  std::lock_guard<std::mutex> guard(state_mutex_);
  notify_window_ = window;
  notify_message_ = message;
}

std::vector<stand_in::ChannelTrafficEntry> FlutterDesktopMessenger::RecentTraffic() const {
  std::lock_guard<std::mutex> guard(state_mutex_);
  return std::vector<stand_in::ChannelTrafficEntry>(traffic_.begin(), traffic_.end());
}

size_t FlutterDesktopMessenger::PendingResponseCount() const {
  std::lock_guard<std::mutex> guard(state_mutex_);
  return pending_.size();
}

// Callers must hold state_mutex_. The entry keeps the full size but shows at most 24 bytes: a
// 100-byte message is listed as 100.
void FlutterDesktopMessenger::AddTraffic(stand_in::ChannelTrafficEntry::Kind kind,
                                         const std::string& channel, const uint8_t* data,
                                         size_t size) {
  traffic_.push_back(stand_in::ChannelTrafficEntry{
      kind, channel, size, stand_in::ToHex(data, std::min(size, kHexShown))});
  while (traffic_.size() > kTrafficShown) traffic_.pop_front();
  // Posting does not wait for the window, so it cannot block while the mutex is held.
  if (notify_window_ != nullptr) PostMessageW(notify_window_, notify_message_, 0, 0);
}
