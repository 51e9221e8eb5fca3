/*
 * Implements the C messenger functions on top of one process-wide recorder, so code linked against
 * them runs without an engine. Deliver() plays the incoming direction by calling the registered
 * callback on the current thread; the C functions log what comes back. Two locks are involved:
 * mutex guards the records and is held briefly, while messenger_lock is the lock that the code
 * under test takes and may hold across several calls.
 */
#include "channel/testing/fake_desktop_messenger.h"

namespace quorva_testing {
namespace {

// Any non-null address serves as the messenger handle.
char messenger_identity;

}  // namespace

// The C functions take no fake as an argument and ignore the messenger handle, so they all reach
// the shared state through here.
FakeDesktopMessenger& FakeDesktopMessenger::Get() {
  static FakeDesktopMessenger messenger;
  return messenger;
}

FlutterDesktopMessengerRef FakeDesktopMessenger::ref() {
  return reinterpret_cast<FlutterDesktopMessengerRef>(&messenger_identity);
}

// Must not run while a thread holds messenger_lock: that lock is not released here, yet the depth
// goes to 0. The handle counter is kept on purpose of uniqueness, so a handle from before a reset
// never equals a later one.
void FakeDesktopMessenger::Reset() {
  std::lock_guard<std::mutex> guard(mutex);
  available = true;
  lock_returns_null = false;
  send_with_reply_succeeds = true;
  add_refs = 0;
  releases = 0;
  calls.clear();
  responses.clear();
  sent.clear();
  callbacks.clear();
  set_callback_calls.clear();
  lock_depth = 0;
}

bool FakeDesktopMessenger::Deliver(const std::string& channel, const std::vector<uint8_t>& bytes) {
  Callback target;
  FlutterDesktopMessage message = {};
  {
    // Held just for the lookup. The callback calls back into the C functions, which lock this
    // non-recursive mutex again, so the target is copied and called after the guard has gone.
    std::lock_guard<std::mutex> guard(mutex);
    auto found = callbacks.find(channel);
    if (found == callbacks.end() || found->second.callback == nullptr) {
      return false;
    }
    target = found->second;
    // Yields 16, 32, 48 and so on: non-null and distinct values that serve as identities and are
    // never dereferenced.
    message.response_handle =
        reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(++next_handle_ * 16);
  }
  message.struct_size = sizeof(message);
  // The message borrows the caller's channel and bytes, so a callback that needs them after
  // returning must copy them.
  message.channel = channel.c_str();
  message.message = bytes.empty() ? nullptr : bytes.data();
  message.message_size = bytes.size();
  target.callback(ref(), &message, target.user_data);
  return true;
}

// Null until the first delivery, as the counter starts at 0.
const FlutterDesktopMessageResponseHandle* FakeDesktopMessenger::last_handle() const {
  return reinterpret_cast<const FlutterDesktopMessageResponseHandle*>(next_handle_ * 16);
}

}  // namespace quorva_testing

using quorva_testing::FakeDesktopMessenger;

extern "C" {

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef, const char* channel,
                                 const uint8_t* message, size_t message_size) {
  auto& fake = FakeDesktopMessenger::Get();
  std::lock_guard<std::mutex> guard(fake.mutex);
  quorva_testing::FakeSentMessage sent;
  sent.channel = channel;
  sent.bytes.assign(message, message + message_size);
  fake.sent.push_back(sent);
  return true;
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef, const char* channel,
                                          const uint8_t* message, size_t message_size,
                                          FlutterDesktopBinaryReply reply, void* user_data) {
  auto& fake = FakeDesktopMessenger::Get();
  std::lock_guard<std::mutex> guard(fake.mutex);
  quorva_testing::FakeSentMessage sent;
  sent.channel = channel;
  sent.bytes.assign(message, message + message_size);
  sent.with_reply = true;
  sent.reply = reply;
  sent.reply_user_data = user_data;
  // Recorded before the outcome is decided, so a refused send appears in the list as well. The
  // reply is not called from here; a test does that itself.
  fake.sent.push_back(sent);
  return fake.send_with_reply_succeeds;
}

void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  auto& fake = FakeDesktopMessenger::Get();
  std::lock_guard<std::mutex> guard(fake.mutex);
  quorva_testing::FakeResponse response;
  response.handle = handle;
  // Kept apart from the bytes because null data and an empty reply would otherwise look alike.
  response.data_was_null = data == nullptr;
  if (data != nullptr) {
    response.bytes.assign(data, data + data_length);
  }
  // A lock held by a different thread does not count, so the depth alone would not be enough.
  response.under_lock = fake.lock_depth > 0 && fake.lock_owner == std::this_thread::get_id();
  response.thread = std::this_thread::get_id();
  fake.responses.push_back(response);
  fake.calls.push_back("send");
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
  auto& fake = FakeDesktopMessenger::Get();
  std::lock_guard<std::mutex> guard(fake.mutex);
  FakeDesktopMessenger::Callback entry{callback, user_data};
  // The history keeps removals too, while the callbacks map holds just the current entry per
  // channel.
  fake.set_callback_calls.emplace_back(channel, entry);
  if (callback == nullptr) {
    fake.callbacks.erase(channel);
  } else {
    fake.callbacks[channel] = entry;
  }
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger) {
  auto& fake = FakeDesktopMessenger::Get();
  std::lock_guard<std::mutex> guard(fake.mutex);
  ++fake.add_refs;
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef) {
  auto& fake = FakeDesktopMessenger::Get();
  std::lock_guard<std::mutex> guard(fake.mutex);
  ++fake.releases;
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef) {
  auto& fake = FakeDesktopMessenger::Get();
  std::lock_guard<std::mutex> guard(fake.mutex);
  fake.calls.push_back("available");
  return fake.available;
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(FlutterDesktopMessengerRef messenger) {
  auto& fake = FakeDesktopMessenger::Get();
  {
    std::lock_guard<std::mutex> guard(fake.mutex);
    fake.calls.push_back("lock");
    // The attempt is already logged, but neither the lock nor the depth changes, so no unlock may
    // follow.
    if (fake.lock_returns_null) {
      return nullptr;
    }
  }
  // Waited for without holding mutex. Otherwise a blocked thread would keep the owner from
  // entering the unlock function, which needs mutex first, and both would hang.
  fake.messenger_lock.lock();
  std::lock_guard<std::mutex> guard(fake.mutex);
  ++fake.lock_depth;
  fake.lock_owner = std::this_thread::get_id();
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef) {
  auto& fake = FakeDesktopMessenger::Get();
  {
    std::lock_guard<std::mutex> guard(fake.mutex);
    fake.calls.push_back("unlock");
    // Lowered before the lock is given away, so the next owner starts counting from a depth that
    // no longer includes this one.
    --fake.lock_depth;
  }
  fake.messenger_lock.unlock();
}

}  // extern "C"
