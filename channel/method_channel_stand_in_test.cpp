// The channel machinery over the stand-in embedding under Wine: a channel of
// the test's own receives the messages of a script as the Dart side would
// send them, and the embedding's report shows the replies that reached it.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "channel/binary_messenger_impl.h"
#include "channel/method_channel.h"
#include "channel_codec/standard_method_codec.h"
#include "embedding/embedding_handles.h"
#include "embedding/flutter_desktop_embedding.h"
#include "testing/temporary_folder.h"
#include "testing/text_files.h"

using quorva_testing::ReadTextFile;
using quorva_testing::WriteTextFile;

namespace {

using testing::ElementsAre;

constexpr wchar_t kWindowClass[] = L"QUORVA_CHANNEL_TEST_WINDOW";

// The report's events named |event| on |channel|, each as the value of
// |field|.
std::vector<std::string> EventField(const std::string& report, const std::string& event,
                                    const std::string& channel, const std::string& field) {
  const std::regex line_pattern("\\{\"event\":\"" + event + "\"[^\\n]*");
  const std::regex field_pattern("\"" + field + "\":\"([^\"]*)\"");
  const std::string channel_field = "\"channel\":\"" + channel + "\"";
  std::vector<std::string> values;
  for (auto line = std::sregex_iterator(report.begin(), report.end(), line_pattern);
       line != std::sregex_iterator(); ++line) {
    const std::string text = line->str();
    std::smatch value;
    if (text.find(channel_field) != std::string::npos &&
        std::regex_search(text, value, field_pattern)) {
      values.push_back(value[1]);
    }
  }
  return values;
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_CLOSE) {
    // The script's last command: end the loop, keep the window.
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Runs the message loop until the script closes the window; false when that
// does not happen in time.
bool RunUntilClosed() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        return true;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return false;
}

TEST(MethodChannelStandInTest, RepliesReachTheEmbedding) {
  const quorva_testing::ScopedTemporaryFolder folder;
  const std::wstring report_path = folder.File(L"report.jsonl");
  const std::wstring script_path = folder.File(L"script.txt");
  // Written once the late answer is sent: the script waits for it.
  const std::wstring late_answered = folder.File(L"late-answered");
  // "launchInstaller" {"path": "a.exe"}, then calls by name alone, then two
  // messages that are no call.
  ASSERT_TRUE(
      WriteTextFile(script_path,
                    "send test/channel 070f6c61756e6368496e7374616c6c65720d010704706174680705"
                    "612e657865\n"
                    "send test/channel 07046661696c\n"            // fail
                    "send test/channel 070468616c66\n"            // half
                    "send test/channel 07076e6f7468696e67\n"      // nothing
                    "send test/channel 07057477696365\n"          // twice
                    "send test/channel 070464726f70\n"            // drop
                    "send test/channel\n"                         // zero bytes
                    "send test/channel 0301000000\n"              // integer name
                    "send test/channel 07046c617465\n"            // late
                    "send test/channel 0709616674657220656e64\n"  // after end
                    "await " +
                        quorva::WideToUtf8Lossy(late_answered) + "\n" + "close\n"));
  SetEnvironmentVariableW(L"STAND_IN_EMBEDDING_REPORT", report_path.c_str());
  SetEnvironmentVariableW(L"STAND_IN_EMBEDDING_SCRIPT", script_path.c_str());

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kWindowClass;
  ASSERT_NE(RegisterClassExW(&window_class), 0);
  quorva::UniqueWindow window(CreateWindowExW(0, kWindowClass, L"Channel test", WS_OVERLAPPEDWINDOW,
                                              0, 0, 400, 300, nullptr, nullptr,
                                              GetModuleHandleW(nullptr), nullptr));
  ASSERT_TRUE(window);

  FlutterDesktopEngineProperties properties{};
  properties.assets_path = L"data\\flutter_assets";
  properties.icu_data_path = L"data\\icudtl.dat";
  properties.aot_library_path = L"data\\app.so";
  properties.dart_entrypoint = "";
  FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
  ASSERT_NE(engine, nullptr);
  auto messenger =
      std::make_unique<flutter::BinaryMessengerImpl>(FlutterDesktopEngineGetMessenger(engine));
  // The view controller takes the engine over.
  quorva::UniqueViewControllerHandle controller(
      FlutterDesktopViewControllerCreate(400, 300, engine));
  ASSERT_TRUE(controller);
  HWND view = FlutterDesktopViewGetHWND(FlutterDesktopViewControllerGetView(controller.get()));
  SetParent(view, window.get());

  std::thread late_answer;
  // Set when the call after "late" arrives, which shows that the callback
  // that kept the late result has returned.
  std::promise<void> next_call_arrived;
  std::shared_future<void> late_may_answer = next_call_arrived.get_future().share();
  std::unique_ptr<flutter::MethodResult> after_end;
  flutter::MethodChannel channel(messenger.get(), "test/channel",
                                 &flutter::StandardMethodCodec::GetInstance());
  channel.SetMethodCallHandler(
      [&](const flutter::MethodCall& call, std::unique_ptr<flutter::MethodResult> result) {
        const std::string& name = call.method_name();
        if (name == "launchInstaller") {
          result->Success(flutter::EncodableValue(false));
        } else if (name == "fail") {
          result->Error("invalid_update_path", "Update path is invalid.");
        } else if (name == "half") {
          result->Success(flutter::EncodableValue(0.5));
        } else if (name == "nothing") {
          result->NotImplemented();
        } else if (name == "twice") {
          result->Success(flutter::EncodableValue(true));
          result->Success(flutter::EncodableValue(false));
        } else if (name == "late") {
          // Answered from another thread once the callback has returned.
          late_answer =
              std::thread([kept = std::move(result), &late_answered, late_may_answer]() mutable {
                // Unanswered in time, the script's wait for the answer fails
                // the test.
                late_may_answer.wait_for(std::chrono::seconds(30));
                kept->Success(flutter::EncodableValue(false));
                quorva_testing::WriteTextFile(late_answered, "");
              });
        } else if (name == "after end") {
          after_end = std::move(result);
          next_call_arrived.set_value();
        }  // "drop": the result is destroyed unanswered.
      });

  const bool closed = RunUntilClosed();
  if (late_answer.joinable()) {
    late_answer.join();
  }
  controller.reset();
  // The engine has ended: the answer is dropped, and the reference held for
  // it keeps the messenger valid until then.
  ASSERT_NE(after_end, nullptr);
  after_end->Success(flutter::EncodableValue(true));
  after_end.reset();
  messenger.reset();
  window.reset();
  SetEnvironmentVariableW(L"STAND_IN_EMBEDDING_SCRIPT", nullptr);
  ASSERT_TRUE(closed);

  const std::string report = ReadTextFile(report_path);
  EXPECT_THAT(EventField(report, "reply", "test/channel", "hex"),
              ElementsAre("0002",
                          "010713696e76616c69645f7570646174655f70617468071755706461746520706174"
                          "6820697320696e76616c69642e00",
                          "0006000000000000000000000000e03f", "", "0001", "", "", "0002"));
  // The dropped result and the one answered after the end never got a reply.
  EXPECT_THAT(EventField(report, "no_reply", "test/channel", "channel"),
              ElementsAre("test/channel", "test/channel"));
  EXPECT_EQ(report.find("reply_rejected"), std::string::npos) << report;
  DeleteFileW(report_path.c_str());
  DeleteFileW(script_path.c_str());
}

}  // namespace
