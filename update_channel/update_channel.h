// The update channel as the window owns it: the method channel
// "com.quorva.ai/update" and the worker thread that does its file work.

#ifndef UPDATE_CHANNEL_UPDATE_CHANNEL_H_
#define UPDATE_CHANNEL_UPDATE_CHANNEL_H_

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/unique_resource.h"
#include "channel/binary_messenger.h"
#include "channel/method_channel.h"
#include "channel_codec/method_codec.h"

namespace quorva {

// Calls arrive on the UI thread. Each is copied and queued to one worker
// thread, which runs its UpdateCallHandler on the calls one at a time in arrival
// order, so that opening, verifying and starting an installer never hold up
// the window. The worker's answers are posted back to a message-only window
// of the channel and sent from the UI thread, in order, through the call's
// own result object.
//
// Destroying the channel (on the UI thread, before the engine ends) sends the
// answers already made, drops the calls still queued or under way (their
// result objects are destroyed unanswered) and closes the worker's gate for
// installer starts. It does not wait for the worker: a verification cannot be
// interrupted, and the worker ends by itself once its current call is done,
// or with the process.
class UpdateChannel {
 public:
  // |messenger| and |codec| must outlive the channel and the messenger's
  // registration of it. |owner_window| is the host's top-level window, the
  // owner of any prompt an installer start raises (borrowed). Without a
  // window for its replies the channel installs no handler and says so.
  UpdateChannel(flutter::BinaryMessenger* messenger, const flutter::MethodCodec* codec,
                HWND owner_window);
  ~UpdateChannel();

  UpdateChannel(const UpdateChannel&) = delete;
  UpdateChannel& operator=(const UpdateChannel&) = delete;

  // The end of the channel's worker, set as its last act, once it has let go
  // of everything it shares with the channel. The worker may outlive the
  // channel (see above), and so does this, for whoever holds it: an owner
  // that must know that no call of the channel is still being handled.
  class WorkerEnd {
   public:
    // True once the worker has ended; waits up to |timeout| for that.
    bool WaitFor(std::chrono::milliseconds timeout);
    // The worker's last act.
    void Set();

   private:
    std::mutex mutex_;
    std::condition_variable set_;
    bool ended_ = false;  // under |mutex_|
  };
  // None when the channel is not served (it has no worker).
  std::shared_ptr<WorkerEnd> worker_end() const { return worker_end_; }

  // What the UI thread and the worker share; it outlives the channel for as
  // long as the worker or the messenger's registration still holds it.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  UniqueWindow reply_window_;
  std::unique_ptr<flutter::MethodChannel> channel_;
  std::shared_ptr<WorkerEnd> worker_end_;
};

}  // namespace quorva

#endif  // UPDATE_CHANNEL_UPDATE_CHANNEL_H_
