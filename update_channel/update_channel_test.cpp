// UpdateChannel over a recording messenger: the file work runs on the
// worker in arrival order, the answers are sent on the UI thread, and closing
// the channel while a verification hangs returns at once, answers nothing
// more and starts nothing. WinVerifyTrust, CreateProcessW and ShellExecuteExW
// are the recording stand-ins.

#include "update_channel/update_channel.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <cstdio>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "channel_codec/standard_method_codec.h"
#include "testing/message_pump.h"
#include "update_windows/testing/fake_trust_and_shell.h"

namespace quorva {

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

struct SentReply {
  std::vector<uint8_t> bytes;
  DWORD thread;
};

// Keeps the channel's handler and hands it messages as the engine would.
class RecordingMessenger : public flutter::BinaryMessenger {
 public:
  void Send(const std::string&, const uint8_t*, size_t, flutter::BinaryReply) const override {}
  void SetMessageHandler(const std::string& channel,
                         flutter::BinaryMessageHandler handler) override {
    channel_ = channel;
    handler_ = std::move(handler);
  }

  // Delivers a call; its reply, if one is ever sent, goes to replies().
  void Call(const std::string& method, const std::string& path) {
    auto arguments = std::make_unique<EncodableValue>(
        EncodableMap{{EncodableValue("path"), EncodableValue(path)}});
    const auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(
        flutter::MethodCall(method, std::move(arguments)));
    auto alive = std::make_shared<int>(0);
    reply_functions_.push_back(alive);
    handler_(message->data(), message->size(), [this, alive](const uint8_t* reply, size_t size) {
      replies_.push_back({std::vector<uint8_t>(reply, reply + size), ::GetCurrentThreadId()});
    });
  }

  const std::string& channel() const { return channel_; }
  const std::vector<SentReply>& replies() const { return replies_; }
  // Reply functions not yet destroyed (held by a result object somewhere).
  size_t live_reply_functions() const {
    size_t live = 0;
    for (const auto& held : reply_functions_) {
      live += held.use_count() > 1 ? 1 : 0;
    }
    return live;
  }

 private:
  std::string channel_;
  flutter::BinaryMessageHandler handler_;
  std::vector<SentReply> replies_;
  std::vector<std::shared_ptr<int>> reply_functions_;
};

using quorva_testing::PumpMessagesUntil;
using quorva_testing::RunPendingMessages;

const std::vector<uint8_t> kTrue = {0x00, 0x01};
const std::vector<uint8_t> kFalse = {0x00, 0x02};

// A verification that hangs until the test lets it go. The worker runs it
// inside the fake WinVerifyTrust, so it stays with the fake, not on the test's
// stack.
struct HungVerification {
  std::atomic<int> entered{0};
  std::atomic<bool> release{false};
  std::atomic<bool> returned{false};
  std::atomic<DWORD> thread{0};
};

class UpdateChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    // As on the UI thread, which enters COM before it makes the window.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    quorva_testing::ResetFakes();
    wchar_t folder[MAX_PATH];
    ::GetTempPathW(MAX_PATH, folder);
    path_ = std::wstring(folder) + L"update_channel_test_" +
            std::to_wstring(::GetCurrentProcessId()) + L".exe";
    HANDLE file = ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ::CloseHandle(file);
  }
  void TearDown() override {
    // Every channel is gone by now, and with it its worker once the call it
    // is in returns; a hung verification is let go for that. The fakes are
    // reset only when no worker can be in them any more.
    if (hang_) {
      hang_->release = true;
    }
    bool workers_ended = true;
    for (const auto& end : worker_ends_) {
      workers_ended = workers_ended && end->WaitFor(std::chrono::seconds(30));
    }
    // The desktop shell's calls, on threads of their own.
    if (!workers_ended || !quorva_testing::WaitForProductThreads(30000)) {
      ADD_FAILURE() << "a channel's worker or a desktop shell's call did not end within 30 s; "
                       "the fakes it may still use are not reset, and the test program ends "
                       "here";
      std::fflush(stdout);
      ::TerminateProcess(::GetCurrentProcess(), 1);
    }
    quorva_testing::ResetFakes();
    ::DeleteFileW(path_.c_str());
    ::CoUninitialize();
  }

  // A channel whose worker the test waits for at its end.
  std::unique_ptr<UpdateChannel> MakeChannel() {
    auto channel = std::make_unique<UpdateChannel>(
        &messenger_, &flutter::StandardMethodCodec::GetInstance(), nullptr);
    if (channel->worker_end()) {
      worker_ends_.push_back(channel->worker_end());
    }
    return channel;
  }

  // Makes every verification hang in the worker until released.
  std::shared_ptr<HungVerification> HangVerifications() {
    hang_ = std::make_shared<HungVerification>();
    quorva_testing::behaviour().during_verify = [hang = hang_](const std::wstring&) {
      hang->thread = ::GetCurrentThreadId();
      ++hang->entered;
      while (!hang->release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      hang->returned = true;
    };
    return hang_;
  }

  std::wstring path_;
  RecordingMessenger messenger_;
  std::shared_ptr<HungVerification> hang_;
  std::vector<std::shared_ptr<UpdateChannel::WorkerEnd>> worker_ends_;
};

TEST_F(UpdateChannelTest, WorkRunsOffTheUiThreadAndAnswersComeBackOnItInOrder) {
  const DWORD ui_thread = ::GetCurrentThreadId();
  // The first verification holds the worker until the test has seen that
  // the calls behind it wait their turn.
  const std::shared_ptr<HungVerification> hang = HangVerifications();
  auto channel = MakeChannel();
  EXPECT_EQ(messenger_.channel(), "com.quorva.ai/update");

  const std::string path = quorva::WideToUtf8Lossy(path_);
  messenger_.Call("verifyNativeSignature", path);           // held, then true
  messenger_.Call("verifyNativeSignature", path + ".txt");  // fails the name test at once
  messenger_.Call("checkForUpdates", path);                 // not implemented: empty
  messenger_.Call("launchInstaller", path);                 // verified and started: true
  // Nothing is answered while the UI thread is not running its messages.
  EXPECT_TRUE(messenger_.replies().empty());

  // While the first call is held, none behind it has been answered, though
  // the UI thread runs its messages.
  ASSERT_TRUE(PumpMessagesUntil([&] { return hang->entered.load() != 0; }));
  RunPendingMessages();
  EXPECT_TRUE(messenger_.replies().empty());
  EXPECT_EQ(hang->entered.load(), 1);
  hang->release = true;

  ASSERT_TRUE(PumpMessagesUntil([&] { return messenger_.replies().size() == 4; }));
  const std::vector<std::vector<uint8_t>> expected = {kTrue, kFalse, {}, kTrue};
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(messenger_.replies()[i].bytes, expected[i]);
    EXPECT_EQ(messenger_.replies()[i].thread, ui_thread);
  }
  EXPECT_EQ(hang->entered.load(), 2);
  EXPECT_NE(hang->thread.load(), 0u);
  EXPECT_NE(hang->thread.load(), ui_thread);
  // Every result object is gone once its call is answered.
  EXPECT_TRUE(PumpMessagesUntil([&] { return messenger_.live_reply_functions() == 0; }));
  channel.reset();
}

TEST_F(UpdateChannelTest, ClosingDuringAHungVerificationDropsEverythingAndStartsNothing) {
  quorva_testing::behaviour().create_process_error = 0;
  const std::shared_ptr<HungVerification> hang = HangVerifications();
  auto channel = MakeChannel();
  const std::string path = quorva::WideToUtf8Lossy(path_);
  messenger_.Call("launchInstaller", path);        // hangs in verification
  messenger_.Call("launchInstaller", path);        // queued
  messenger_.Call("verifyNativeSignature", path);  // queued
  ASSERT_TRUE(PumpMessagesUntil([&] { return hang->entered.load() != 0; }));
  const std::shared_ptr<UpdateChannel::WorkerEnd> worker_end = channel->worker_end();
  ASSERT_TRUE(worker_end);

  // Were the channel to wait for the worker, this would let it go on.
  std::thread watchdog([hang] {
    for (int wait = 0; wait < 1000 && !hang->release; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    hang->release = true;
  });
  channel.reset();
  // Not joined: the hung verification is still hanging.
  EXPECT_FALSE(hang->returned);
  // Every call's result object is gone, unanswered (the channel machinery
  // notes each on standard error).
  EXPECT_EQ(messenger_.live_reply_functions(), 0u);

  // The verification comes back true after the window is gone: the worker
  // starts nothing and answers nothing, runs no queued call, and ends. The
  // UI thread runs its messages meanwhile, and once more after that, so that
  // anything the worker posted would be delivered.
  hang->release = true;
  watchdog.join();
  ASSERT_TRUE(PumpMessagesUntil([&] { return hang->returned.load(); }));
  ASSERT_TRUE(PumpMessagesUntil([&] { return worker_end->WaitFor(std::chrono::milliseconds(0)); }));
  RunPendingMessages();
  EXPECT_EQ(hang->entered.load(), 1);
  EXPECT_EQ(quorva_testing::trust_calls().size(), 2u);  // that call's verifying and closing calls
  EXPECT_TRUE(messenger_.replies().empty());
  EXPECT_TRUE(quorva_testing::process_calls().empty());
  EXPECT_TRUE(quorva_testing::shell_calls().empty());
}

// The worker never enters COM: the desktop shell's call runs on a thread of
// its own, in an apartment it leaves again. So the worker has no apartment
// while it waits for calls, nor while it verifies.
TEST_F(UpdateChannelTest, TheWorkerHasNoComApartmentOnlyTheDesktopShellsCallHasOne) {
  quorva_testing::behaviour().create_process_error = ERROR_ACCESS_DENIED;  // an outer job
  quorva_testing::behaviour().desktop_shell_result = S_OK;
  quorva_testing::behaviour().processes = {{path_, 0, false}};
  std::vector<HRESULT> apartments;
  std::atomic<DWORD> worker{0};
  quorva_testing::behaviour().during_verify = [&](const std::wstring&) {
    worker = ::GetCurrentThreadId();
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    apartments.push_back(::CoGetApartmentType(&type, &qualifier));
  };
  auto channel = MakeChannel();
  const std::string path = quorva::WideToUtf8Lossy(path_);
  messenger_.Call("launchInstaller", path);  // through the desktop shell
  ASSERT_TRUE(PumpMessagesUntil([&] { return messenger_.replies().size() == 1; }));
  // The shell's thread has left its apartment by now.
  ASSERT_TRUE(PumpMessagesUntil([&] { return quorva_testing::com_calls().size() == 2; }));
  messenger_.Call("verifyNativeSignature", path);
  ASSERT_TRUE(PumpMessagesUntil([&] { return messenger_.replies().size() == 2; }));

  EXPECT_EQ(messenger_.replies()[0].bytes, kTrue);
  EXPECT_EQ(messenger_.replies()[1].bytes, kTrue);
  EXPECT_EQ(apartments, (std::vector<HRESULT>{CO_E_NOTINITIALIZED, CO_E_NOTINITIALIZED}));
  ASSERT_EQ(quorva_testing::desktop_shell_calls().size(), 1u);
  const DWORD shell_thread = quorva_testing::desktop_shell_calls()[0].thread;
  EXPECT_NE(shell_thread, worker.load());
  const std::vector<quorva_testing::ComCall> com = quorva_testing::com_calls();
  ASSERT_EQ(com.size(), 2u);
  EXPECT_EQ(com[0].thread, shell_thread);
  EXPECT_EQ(com[0].flags, static_cast<DWORD>(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  EXPECT_EQ(com[1].thread, shell_thread);
  EXPECT_FALSE(com[1].start);
  channel.reset();
}

// A desktop shell that hangs holds its call for the bound (120 s of the
// fake clock) alone: then that call answers false, and the call behind it is
// served while the shell's call still hangs.
TEST_F(UpdateChannelTest, AHungDesktopShellAnswersFalseAfterTheBoundAndTheNextCallIsServed) {
  quorva_testing::behaviour().create_process_error = ERROR_ACCESS_DENIED;
  quorva_testing::behaviour().desktop_shell_result = S_OK;
  quorva_testing::behaviour().fake_clock = true;
  const quorva::UniqueHandle release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  std::atomic<bool> returned{false};
  quorva_testing::behaviour().during_desktop_shell_start = [&](const std::wstring&) {
    ::WaitForSingleObject(release.get(), INFINITE);
    returned = true;
  };
  quorva_testing::ScopedLogCapture log;
  auto channel = MakeChannel();
  const std::string path = quorva::WideToUtf8Lossy(path_);
  messenger_.Call("launchInstaller", path);
  messenger_.Call("verifyNativeSignature", path);

  ASSERT_TRUE(PumpMessagesUntil([&] { return messenger_.replies().size() == 2; },
                                std::chrono::seconds(60)));
  EXPECT_EQ(messenger_.replies()[0].bytes, kFalse);
  EXPECT_EQ(messenger_.replies()[1].bytes, kTrue);
  EXPECT_FALSE(returned);
  // The channel's own lines (the first call of the program also says once
  // that this test program is not signed).
  std::vector<std::string> channel_lines;
  for (const std::string& line : log.lines()) {
    if (line.rfind("Update channel: ", 0) == 0) {
      channel_lines.push_back(line);
    }
  }
  EXPECT_EQ(channel_lines, std::vector<std::string>{
                               "Update channel: the desktop shell did not answer within 120 s; the "
                               "installer is taken as not started."});
  channel.reset();
  ::SetEvent(release.get());
  ASSERT_TRUE(quorva_testing::WaitForProductThreads(30000));
}

TEST_F(UpdateChannelTest, WithoutAWindowForRepliesTheChannelIsNotServed) {
  quorva_testing::behaviour().fail_window_creation = true;
  quorva_testing::ScopedLogCapture log;
  auto channel = MakeChannel();
  // No handler: calls get the engine's empty reply instead of starting
  // installers whose answers could never be sent.
  EXPECT_TRUE(messenger_.channel().empty());
  EXPECT_EQ(channel->worker_end(), nullptr);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "Update channel: no window for replies; the channel is not served."});
  channel.reset();
}

}  // namespace

}  // namespace quorva
