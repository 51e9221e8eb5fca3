#include "update_channel/update_channel.h"

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "base/logging.h"
#include "update_channel/update_call_handler.h"
#include "update_windows/installer_start_gate.h"
#include "update_windows/publisher_identity.h"

namespace quorva {

namespace {

constexpr wchar_t kReplyWindowClass[] = L"QUORVA_UPDATE_CHANNEL_REPLIES";
constexpr UINT kAnswersReady = WM_APP + 1;

// One thing the worker did with a call's result: an answer, or the end of
// the result object (after which the UI side lets go of its own).
struct Answer {
  enum class Kind { kSuccess, kError, kNotImplemented, kFinished };
  uint64_t call = 0;
  Kind kind = Kind::kFinished;
  std::optional<flutter::EncodableValue> value;  // success value or error details
  std::string code;
  std::string message;
};

struct Job {
  uint64_t call = 0;
  std::unique_ptr<flutter::MethodCall> method_call;
};

std::unique_ptr<flutter::MethodCall> CopyCall(const flutter::MethodCall& call) {
  std::unique_ptr<flutter::EncodableValue> arguments;
  if (call.arguments() != nullptr) {
    arguments = std::make_unique<flutter::EncodableValue>(*call.arguments());
  }
  return std::make_unique<flutter::MethodCall>(call.method_name(), std::move(arguments));
}

}  // namespace

struct UpdateChannel::Shared {
  std::mutex mutex;
  std::condition_variable work_arrived;
  // Under |mutex|.
  bool closed = false;
  std::deque<Job> jobs;
  std::deque<Answer> answers;
  HWND reply_window = nullptr;
  bool wake_posted = false;  // a kAnswersReady is on its way

  InstallerStartGate start_gate;
  OwnPublisher own_publisher;
  // Used by the worker alone.
  UpdateCallHandler handler;

  explicit Shared(HWND owner_window)
      : start_gate(owner_window), handler(start_gate, own_publisher) {}

  // UI thread only.
  bool ui_closed = false;
  uint64_t next_call = 0;
  struct Pending {
    std::unique_ptr<flutter::MethodResult> result;
    bool answered = false;
  };
  std::map<uint64_t, Pending> results;

  // Worker: hands an answer to the UI thread, unless the channel is gone.
  void Post(Answer answer) {
    std::lock_guard<std::mutex> hold(mutex);
    if (closed) {
      return;
    }
    answers.push_back(std::move(answer));
    if (!wake_posted) {
      wake_posted = PostMessageW(reply_window, kAnswersReady, 0, 0) != FALSE;
    }
  }

  // UI thread: sends the answers made so far through the calls' results.
  void Deliver() {
    std::deque<Answer> ready;
    {
      std::lock_guard<std::mutex> hold(mutex);
      ready.swap(answers);
      wake_posted = false;
    }
    for (Answer& answer : ready) {
      const auto entry = results.find(answer.call);
      if (entry == results.end()) {
        continue;
      }
      flutter::MethodResult& result = *entry->second.result;
      if (answer.kind != Answer::Kind::kFinished) {
        entry->second.answered = true;
      }
      switch (answer.kind) {
        case Answer::Kind::kSuccess:
          if (answer.value) {
            result.Success(*answer.value);
          } else {
            result.Success();
          }
          break;
        case Answer::Kind::kError:
          if (answer.value) {
            result.Error(answer.code, answer.message, *answer.value);
          } else {
            result.Error(answer.code, answer.message);
          }
          break;
        case Answer::Kind::kNotImplemented:
          result.NotImplemented();
          break;
        case Answer::Kind::kFinished:
          results.erase(entry);
          break;
      }
    }
  }
};

namespace {

// The result object HandleUpdateCall answers through on the worker: it
// passes every answer, and its own end, to the UI thread, where the call's
// real result object sees the same sequence (so a second answer, or none,
// is reported there by the channel machinery as it would be anyway).
class ForwardingResult : public flutter::MethodResult {
 public:
  ForwardingResult(std::shared_ptr<UpdateChannel::Shared> shared, uint64_t call)
      : shared_(std::move(shared)), call_(call) {}
  ~ForwardingResult() override { Forward(Answer::Kind::kFinished); }

 protected:
  void SuccessInternal(const flutter::EncodableValue* value) override {
    Forward(Answer::Kind::kSuccess, value);
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const flutter::EncodableValue* details) override {
    Forward(Answer::Kind::kError, details, code, message);
  }
  void NotImplementedInternal() override { Forward(Answer::Kind::kNotImplemented); }

 private:
  void Forward(Answer::Kind kind, const flutter::EncodableValue* value = nullptr,
               const std::string& code = std::string(),
               const std::string& message = std::string()) {
    Answer answer;
    answer.call = call_;
    answer.kind = kind;
    if (value != nullptr) {
      answer.value = *value;
    }
    answer.code = code;
    answer.message = message;
    shared_->Post(std::move(answer));
  }

  std::shared_ptr<UpdateChannel::Shared> shared_;
  uint64_t call_;
};

// The worker: the queued calls in order until the channel closes. It never
// enters a COM apartment (a start through the desktop shell makes its call on
// a thread of its own), so no call or message can wait for it to pump. It
// touches nothing but |shared|, which it co-owns, so it may run on after the
// channel, the window and the engine are gone; if the process ends first (a
// verification of a large file still running), the system ends the thread
// with it, and there is nothing of its to clean up. Its last act, once it has
// let go of |shared|, is to set |end|.
void RunWorker(std::shared_ptr<UpdateChannel::Shared> shared,
               std::shared_ptr<UpdateChannel::WorkerEnd> end) {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> hold(shared->mutex);
      shared->work_arrived.wait(hold, [&] { return shared->closed || !shared->jobs.empty(); });
      if (shared->closed) {
        break;
      }
      job = std::move(shared->jobs.front());
      shared->jobs.pop_front();
    }
    shared->handler.HandleUpdateCall(*job.method_call,
                                     std::make_unique<ForwardingResult>(shared, job.call));
  }
  shared.reset();
  end->Set();
}

LRESULT CALLBACK ReplyWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kAnswersReady) {
    auto* shared =
        reinterpret_cast<UpdateChannel::Shared*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (shared != nullptr) {
      shared->Deliver();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND CreateReplyWindow(UpdateChannel::Shared* shared) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = ReplyWindowProcedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kReplyWindowClass;
  RegisterClassExW(&window_class);  // fails harmlessly when already registered
  HWND window = CreateWindowExW(0, kReplyWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                instance, nullptr);
  if (window != nullptr) {
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shared));
  }
  return window;
}

}  // namespace

UpdateChannel::UpdateChannel(flutter::BinaryMessenger* messenger, const flutter::MethodCodec* codec,
                             HWND owner_window)
    : shared_(std::make_shared<Shared>(owner_window)) {
  reply_window_.reset(CreateReplyWindow(shared_.get()));
  shared_->reply_window = reply_window_.get();
  if (!reply_window_) {
    // Answers could never be sent: the channel is not served at all, rather
    // than starting installers for calls that stay unanswered.
    LogLine("Update channel: no window for replies; the channel is not served.");
    return;
  }

  channel_ = std::make_unique<flutter::MethodChannel>(messenger, kUpdateChannelName, codec);
  // The registration outlives this object (it ends with the engine), so the
  // handler holds the shared state, not the channel.
  channel_->SetMethodCallHandler([shared = shared_](const flutter::MethodCall& call,
                                                    std::unique_ptr<flutter::MethodResult> result) {
    if (shared->ui_closed) {
      return;  // the result goes unanswered: nothing is sent any more
    }
    const uint64_t id = shared->next_call++;
    shared->results[id].result = std::move(result);
    {
      std::lock_guard<std::mutex> hold(shared->mutex);
      shared->jobs.push_back(Job{id, CopyCall(call)});
    }
    shared->work_arrived.notify_one();
  });

  // Let go of at once, while it can only be waiting for its first call. Let
  // go of later, at close, it may already be ending, which races the
  // threading runtime's own cleanup of it: with MinGW's, the next channel's
  // worker was seen to spin forever in its first thread-local access.
  worker_end_ = std::make_shared<WorkerEnd>();
  std::thread(RunWorker, shared_, worker_end_).detach();
}

bool UpdateChannel::WorkerEnd::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> hold(mutex_);
  return set_.wait_for(hold, timeout, [this] { return ended_; });
}

void UpdateChannel::WorkerEnd::Set() {
  std::lock_guard<std::mutex> hold(mutex_);
  ended_ = true;
  set_.notify_all();
}

UpdateChannel::~UpdateChannel() {
  // Answers already made still go out; the channel is there until the end of
  // this destructor.
  shared_->Deliver();

  std::deque<Job> dropped_jobs;
  {
    std::lock_guard<std::mutex> hold(shared_->mutex);
    shared_->closed = true;
    shared_->reply_window = nullptr;
    dropped_jobs.swap(shared_->jobs);
    shared_->answers.clear();
  }
  shared_->work_arrived.notify_all();
  // Waits only for a process being created, never for a consent prompt;
  // no start begins after this.
  shared_->start_gate.Close();

  shared_->ui_closed = true;
  size_t unanswered = 0;
  for (const auto& entry : shared_->results) {
    unanswered += entry.second.answered ? 0 : 1;
  }
  if (unanswered != 0) {
    LogLine("Update channel closed with " + std::to_string(unanswered) +
            " call(s) unanswered; they are dropped.");
  }
  // Each result reports its own missing reply as the channel machinery does.
  shared_->results.clear();
  dropped_jobs.clear();

  // The worker is not waited for: see RunWorker.
  reply_window_.reset();
}

}  // namespace quorva
