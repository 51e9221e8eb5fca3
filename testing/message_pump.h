// Running this thread's window messages in a test, as a message loop would.

#ifndef TESTING_MESSAGE_PUMP_H_
#define TESTING_MESSAGE_PUMP_H_

#include <windows.h>

#include <chrono>
#include <functional>

namespace quorva_testing {

// Dispatches every message now queued for this thread.
inline void RunPendingMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// Dispatches this thread's messages until |done| holds or |timeout| has
// passed, waking for each new message; returns |done|'s last answer. The
// deadline is generous: it only bounds a test that fails.
inline bool PumpMessagesUntil(const std::function<bool()>& done,
                              std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return done();
    }
    RunPendingMessages();
    // Timers and other threads' work do not always post a message: look
    // again at least every 10 ms.
    ::MsgWaitForMultipleObjects(
        0, nullptr, FALSE, static_cast<DWORD>(left.count() < 10 ? left.count() : 10), QS_ALLINPUT);
  }
  return true;
}

}  // namespace quorva_testing

#endif  // TESTING_MESSAGE_PUMP_H_
