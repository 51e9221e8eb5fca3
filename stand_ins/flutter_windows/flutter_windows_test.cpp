// Runs the stand-in embedding through its C interface, as the host does:
// a top-level window of the test's own takes the view, messages are pumped,
// and the report file shows what the embedding did.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/process_times.h"
#include "base/unique_resource.h"
#include "embedding/embedding_handles.h"
#include "embedding/flutter_desktop_embedding.h"
#include "testing/message_pump.h"
#include "testing/temporary_folder.h"
#include "testing/text_files.h"

using quorva_testing::ReadTextFile;
using quorva_testing::ScopedTemporaryFolder;
using quorva_testing::WriteTextFile;

namespace {

using quorva_testing::PumpMessagesUntil;

// Set in main before the tests start and shared by them all, so the file holds the lines of
// earlier tests too; ReportSince separates them.
std::wstring g_report_path;

// Reads the whole file anew on each call, so the result is a snapshot. A closing newline adds no
// empty line: "a\nb\n" gives "a" and "b".
std::vector<std::string> ReportLines() {
  std::vector<std::string> lines;
  const std::string text = ReadTextFile(g_report_path);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last piece without a newline is kept; start then becomes size + 1, which ends the loop.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The report lines written since the object was made.
class ReportSince {
 public:
  // Remembers a line count, so the object must be made before the actions whose lines a test
  // wants. Slicing from that index relies on the report only growing.
  ReportSince() : first_(ReportLines().size()) {}
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines = ReportLines();
    return std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(first_),
                                    lines.end());
  }
  // The lines of one event, in order.
  std::vector<std::string> Of(const std::string& event) const {
    std::vector<std::string> found;
    // The closing quote belongs to the prefix, so asking for "reply" does not also find
    // "reply_rejected" lines.
    const std::string prefix = "{\"event\":\"" + event + "\"";
    for (const auto& line : Lines()) {
      // A line that ends right after the prefix yields the string's null terminator here, which
      // matches neither character, so it is skipped.
      if (line.compare(0, prefix.size(), prefix) == 0 &&
          (line[prefix.size()] == ',' || line[prefix.size()] == '}')) {
        found.push_back(line);
      }
    }
    return found;
  }

 private:
  size_t first_;
};

// An empty value removes the variable instead of setting it to an empty string, because a null
// value deletes it.
void SetVariable(const wchar_t* name, const std::wstring& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

// Posted to the top-level window to learn when the thread's posted messages
// before it have been dispatched: one thread's posted messages arrive in the
// order they were posted.
constexpr UINT kMarkerMessage = WM_APP + 0x100;

// What a test sees of the top-level window.
struct TopLevelState {
  // Counts WM_CLOSE messages, which the window swallows, so it stays open until its owner resets
  // it.
  int close_messages = 0;
  int markers = 0;
};

// The TopLevelState pointer arrives through the creation parameters and is stored at WM_NCCREATE.
// Windows can send messages before that one, hence the null checks. WM_NCCREATE itself still goes
// on to DefWindowProcW, whose result lets the creation continue.
LRESULT CALLBACK TopLevelProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(
        window, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* state = reinterpret_cast<TopLevelState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_CLOSE && state != nullptr) {
    // Returning without DefWindowProcW matters: the default handling would destroy the window
    // while the test still uses it.
    ++state->close_messages;
    return 0;
  }
  if (message == kMarkerMessage && state != nullptr) {
    ++state->markers;
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// An engine running in a view placed in a hidden top-level window, as the
// host sets it up.
class HostedEngine {
 public:
  // Builds the setup in the order the embedding needs: environment first, then the window, the
  // engine and the view controller that takes the engine. When the controller cannot be made, the
  // constructor stops with controller_ null, so tests assert on it before anything else.
  explicit HostedEngine(const std::string& script = std::string()) {
    if (!script.empty()) {
      script_path_ = folder_.File(L"script.txt");
      EXPECT_TRUE(WriteTextFile(script_path_, script));
    }
    // Without a script the path is empty, which removes the variable, so this engine runs no
    // script left by another test.
    SetVariable(L"STAND_IN_EMBEDDING_SCRIPT", script_path_);
    // A window class name can be registered only once per process, so the static keeps the first
    // result for the hosts that follow.
    static const bool registered = [] {
      WNDCLASSEXW window_class{};
      window_class.cbSize = sizeof(window_class);
      window_class.lpfnWndProc = TopLevelProcedure;
      window_class.hInstance = GetModuleHandleW(nullptr);
      window_class.lpszClassName = L"STAND_IN_TEST_TOP_LEVEL";
      return RegisterClassExW(&window_class) != 0;
    }();
    EXPECT_TRUE(registered);
    // Hands over the address of state_, so this object must stay where it is while the window
    // exists. Position 40,40 and size 900 by 700 give the rectangle [40,40,940,740] checked later.
    top_level_.reset(CreateWindowExW(0, L"STAND_IN_TEST_TOP_LEVEL", L"Stand-in test",
                                     WS_OVERLAPPEDWINDOW, 40, 40, 900, 700, nullptr, nullptr,
                                     GetModuleHandleW(nullptr), &state_));
    RECT client;
    GetClientRect(top_level(), &client);
    FlutterDesktopEngineProperties properties{};
    properties.assets_path = L"data\\flutter_assets";
    properties.icu_data_path = L"data\\icudtl.dat";
    properties.aot_library_path = L"data\\app.so";
    properties.dart_entrypoint = "";
    engine_ = FlutterDesktopEngineCreate(&properties);
    messenger_ = FlutterDesktopEngineGetMessenger(engine_);
    // From here on the controller owns the engine, and engine_ is only borrowed.
    owned_controller_.reset(
        FlutterDesktopViewControllerCreate(client.right, client.bottom, engine_));
    controller_ = owned_controller_.get();
    if (controller_ == nullptr) return;
    view_ = FlutterDesktopViewGetHWND(FlutterDesktopViewControllerGetView(controller_));
    // The view becomes a child of the top-level window before it is sized, so the 0,0 position
    // below counts from the parent's client area.
    SetParent(view_, top_level());
    MoveWindow(view_, 0, 0, client.right, client.bottom, TRUE);
    SetFocus(view_);
  }
  ~HostedEngine() {
    // The engine ends first, while the parent window still exists; destroying the parent would
    // take the child view with it. The window then goes while state_ is still alive for its
    // procedure.
    EndEngine();
    top_level_.reset();
    SetVariable(L"STAND_IN_EMBEDDING_SCRIPT", L"");
  }

  // Can be called again, as the destructor does after a test has ended the engine itself; the
  // second reset finds nothing to destroy. engine_ and messenger_ keep their old values, so the
  // messenger may be used afterwards only through a reference taken before.
  void EndEngine() {
    owned_controller_.reset();
    controller_ = nullptr;
  }

  HWND top_level() const { return top_level_.get(); }

  // Pumps messages until every message this thread has posted so far (the
  // engine's frame requests among them) has been dispatched; false when that
  // does not happen in time.
  bool RunPostedSoFar() {
    // The target is read before posting: with 2 markers seen so far it waits for the third. The
    // top-level window receives the marker, so this also works after the engine has ended.
    const int marker = state_.markers + 1;
    return PostMessageW(top_level(), kMarkerMessage, 0, 0) != FALSE &&
           PumpMessagesUntil([&] { return state_.markers >= marker; });
  }

  // Shows the top-level window on the next frame, as the host does.
  void ShowOnNextFrame() {
    // Only registers the callback and requests a frame; the callback runs later, while messages
    // are pumped. It receives this object as user data, so the object must outlive the pending
    // frame or end the engine first.
    FlutterDesktopEngineSetNextFrameCallback(
        engine_,
        [](void* user_data) {
          auto* self = static_cast<HostedEngine*>(user_data);
          ++self->frame_callbacks_;
          // Recorded so that a test can check that the callback runs on the thread that pumps
          // messages.
          self->frame_callback_thread_ = GetCurrentThreadId();
          ShowWindow(self->top_level(), SW_SHOWNORMAL);
        },
        this);
    FlutterDesktopViewControllerForceRedraw(controller_);
  }

  quorva::UniqueWindow top_level_;
  // Belongs to the view controller and is destroyed with it, not by this class.
  HWND view_ = nullptr;
  TopLevelState state_;
  FlutterDesktopEngineRef engine_ = nullptr;
  FlutterDesktopMessengerRef messenger_ = nullptr;
  // Borrowed from owned_controller_, null once the engine has ended.
  FlutterDesktopViewControllerRef controller_ = nullptr;
  // Sole owner of the controller and, through it, of the engine.
  quorva::UniqueViewControllerHandle owned_controller_;
  int frame_callbacks_ = 0;
  DWORD frame_callback_thread_ = 0;

 private:
  // Members are destroyed after the destructor body, so the folder with the script outlives the
  // engine that was given its path.
  ScopedTemporaryFolder folder_;
  std::wstring script_path_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Follows one engine from hidden window to destruction: the first frame shows the window, later
// frames leave the callback alone, and the report describes the state at each point.
TEST(StandInEmbeddingTest, ViewShowsTheFirstFrameOnceOnTheUiThread) {
  ReportSince report;
  HostedEngine host;
  ASSERT_NE(host.controller_, nullptr);
  EXPECT_TRUE(GetWindowLongPtrW(host.view_, GWL_STYLE) & WS_CHILD);
  EXPECT_EQ(GetParent(host.view_), host.top_level());
  // The window must still be hidden here, otherwise the frame callback would have nothing to show.
  EXPECT_FALSE(IsWindowVisible(host.top_level()));

  host.ShowOnNextFrame();
  ASSERT_TRUE(PumpMessagesUntil([&] { return host.frame_callbacks_ > 0; }));
  EXPECT_EQ(host.frame_callback_thread_, GetCurrentThreadId());

  // Later frames do not call the callback again.
  for (int i = 0; i < 3; ++i) FlutterDesktopViewControllerForceRedraw(host.controller_);
  // Waiting for the marker makes the next check meaningful: without it the count could be 1 merely
  // because the three frames had not been handled yet.
  ASSERT_TRUE(host.RunPostedSoFar());
  EXPECT_EQ(host.frame_callbacks_, 1);

  // The view paints the frame: the banner's colour at its top left.
  UpdateWindow(host.view_);
  // The device context is paired with its window because releasing it needs both.
  const quorva::UniqueWindowDc view_dc({host.view_, GetDC(host.view_)});
  EXPECT_EQ(GetPixel(view_dc.get().dc, 2, 2), RGB(0x17, 0x2B, 0x4D));

  const auto first_frame = report.Of("first_frame");
  ASSERT_EQ(first_frame.size(), 1u);
  EXPECT_TRUE(Contains(first_frame[0], "\"title\":\"Stand-in test\""));
  EXPECT_TRUE(Contains(first_frame[0], "\"class\":\"STAND_IN_TEST_TOP_LEVEL\""));
  EXPECT_TRUE(Contains(first_frame[0], "\"visible\":false"));
  // The right and bottom edges are 40 + 900 and 40 + 700.
  EXPECT_TRUE(Contains(first_frame[0], "\"window_rect\":[40,40,940,740]"));
  EXPECT_TRUE(Contains(first_frame[0], "\"view_is_child\":true"));
  EXPECT_TRUE(Contains(first_frame[0], "\"view_has_focus\":true"));
  // The window's handle and the process, by which tools of another process
  // find this window.
  EXPECT_TRUE(Contains(first_frame[0], "\"window\":" + std::to_string(reinterpret_cast<intptr_t>(
                                                           host.top_level()))));
  EXPECT_TRUE(Contains(first_frame[0], "\"pid\":" + std::to_string(GetCurrentProcessId()) + "}"));
  // With the creation time, the id names this process alone.
  const std::optional<uint64_t> started = quorva::CreationTicksOf(GetCurrentProcess());
  // Asserted before the value is dereferenced on the next line.
  ASSERT_TRUE(started.has_value());
  EXPECT_TRUE(Contains(first_frame[0], "\"started\":" + std::to_string(*started) + ","));
  RECT client;
  GetClientRect(host.top_level(), &client);
  EXPECT_TRUE(Contains(first_frame[0], "\"view_rect\":[0,0," + std::to_string(client.right) + "," +
                                           std::to_string(client.bottom) + "]"));
  EXPECT_EQ(report.Of("shown"), std::vector<std::string>{"{\"event\":\"shown\",\"visible\":true}"});
  // One redraw comes from ShowOnNextFrame and three from the loop.
  EXPECT_EQ(report.Of("force_redraw").size(), 4u);

  // A callback set again fires after the next frame, without a second
  // first_frame report.
  host.ShowOnNextFrame();
  ASSERT_TRUE(PumpMessagesUntil([&] { return host.frame_callbacks_ == 2; }));
  EXPECT_EQ(report.Of("first_frame").size(), 1u);

  host.EndEngine();
  const auto lines = report.Lines();
  // Guards the index of the second line from the end.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "{\"event\":\"view_controller_destroy\"}");
  EXPECT_EQ(lines.back(), "{\"event\":\"engine_destroy\"}");
  // The top-level window still exists at this point, so it was the controller's end that destroyed
  // the view.
  EXPECT_FALSE(IsWindow(host.view_));
}

// Ends the engine while a frame is requested but not drawn, then pumps past that request; a
// callback at that point would reach into an engine that is gone.
TEST(StandInEmbeddingTest, NoFrameCallbackAfterTheEngineEnded) {
  HostedEngine host;
  ASSERT_NE(host.controller_, nullptr);
  host.ShowOnNextFrame();  // the frame is only requested, not drawn yet
  host.EndEngine();
  ASSERT_TRUE(host.RunPostedSoFar());
  EXPECT_EQ(host.frame_callbacks_, 0);
}

// A channel callback that keeps every message's response handle for later.
struct HeldMessages {
  std::vector<std::string> channels;
  std::vector<std::string> payloads;
  // Borrowed from the messenger, which owns each handle until it is answered or the engine ends.
  // Afterwards the pointer serves only as a value to compare.
  std::vector<const FlutterDesktopMessageResponseHandle*> handles;
};

// Copies the channel and the bytes because the message structure lives only for the length of this
// call. It does not answer, which leaves the handle pending. The explicit size keeps zero bytes in
// the payload.
void HoldMessage(FlutterDesktopMessengerRef, const FlutterDesktopMessage* message, void* data) {
  auto* held = static_cast<HeldMessages*>(data);
  held->channels.push_back(message->channel);
  held->payloads.push_back(
      std::string(reinterpret_cast<const char*>(message->message), message->message_size));
  held->handles.push_back(message->response_handle);
}

// Runs a script with good, bad and unheard lines, then checks that a handle can be answered once
// and that an unanswered one is reported when the engine ends.
TEST(StandInEmbeddingTest, ScriptDeliversMessagesAndEachIsAnsweredOnce) {
  ReportSince report;
  HostedEngine host(
      "# comment\n"
      "send test/held 0102\n"
      "send nobody/listens 07\n"
      "bogus command\n"
      "send test/held\n"
      "sleep 20\n"
      "post 0x0401 7 -1\n"
      "close\n");
  ASSERT_NE(host.controller_, nullptr);
  HeldMessages held;
  // Registered before any message is pumped, so that both sends to test/held find a listener.
  FlutterDesktopMessengerSetCallback(host.messenger_, "test/held", HoldMessage, &held);
  host.ShowOnNextFrame();
  // The script closes the window as its last step, so the counted WM_CLOSE shows that the lines
  // before it have been run.
  ASSERT_TRUE(PumpMessagesUntil([&] { return host.state_.close_messages > 0; }));

  ASSERT_EQ(held.handles.size(), 2u);
  EXPECT_EQ(held.payloads[0], "\x01\x02");
  EXPECT_EQ(held.payloads[1], "");
  EXPECT_EQ(report.Of("script_error"),
            std::vector<std::string>{
                "{\"event\":\"script_error\",\"line\":4,\"text\":\"bogus command\"}"});
  // A channel nobody listens on gets an empty reply.
  EXPECT_EQ(report.Of("reply"),
            std::vector<std::string>{
                "{\"event\":\"reply\",\"channel\":\"nobody/listens\",\"hex\":\"\"}"});

  // The first answer counts; the same handle again is refused.
  FlutterDesktopMessengerRef messenger = FlutterDesktopMessengerLock(host.messenger_);
  // Locking returns the same messenger, so either reference may be used under the lock.
  ASSERT_EQ(messenger, host.messenger_);
  ASSERT_TRUE(FlutterDesktopMessengerIsAvailable(messenger));
  const uint8_t answer[] = {0x00, 0x01};
  FlutterDesktopMessengerSendResponse(messenger, held.handles[0], answer, sizeof(answer));
  FlutterDesktopMessengerSendResponse(messenger, held.handles[0], answer, sizeof(answer));
  FlutterDesktopMessengerUnlock(messenger);
  EXPECT_EQ(report.Of("reply").back(),
            "{\"event\":\"reply\",\"channel\":\"test/held\",\"hex\":\"0001\"}");
  EXPECT_EQ(report.Of("reply_rejected").size(), 1u);

  // The second message is never answered; a reference keeps the messenger
  // usable after the engine has ended, but nothing more is sent.
  FlutterDesktopMessengerRef kept = FlutterDesktopMessengerAddRef(host.messenger_);
  host.EndEngine();
  EXPECT_FALSE(FlutterDesktopMessengerIsAvailable(kept));
  // The engine's end has already taken this handle off the pending list, so the call is refused
  // and adds the second reply_rejected line.
  FlutterDesktopMessengerSendResponse(kept, held.handles[1], nullptr, 0);
  // Ignored without a report once the engine has ended, which is why set_callback is expected just
  // once below.
  FlutterDesktopMessengerSetCallback(kept, "late/channel", HoldMessage, &held);
  FlutterDesktopMessengerRelease(kept);

  EXPECT_EQ(report.Of("no_reply"),
            std::vector<std::string>{"{\"event\":\"no_reply\",\"channel\":\"test/held\"}"});
  // One reply is the empty one for nobody/listens, the other the answer to the first held message.
  EXPECT_EQ(report.Of("reply").size(), 2u);
  EXPECT_EQ(report.Of("reply_rejected").size(), 2u);
  EXPECT_EQ(report.Of("set_callback"),
            std::vector<std::string>{
                "{\"event\":\"set_callback\",\"channel\":\"test/held\",\"removed\":false}"});
  // Unanswered messages are reported as the engine ends, before its end.
  const auto lines = report.Lines();
  // Gives the position of a line in the report, so that two events can be compared by order.
  const auto at = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_LT(at("{\"event\":\"no_reply\",\"channel\":\"test/held\"}"),
            at("{\"event\":\"engine_destroy\"}"));
}

// Sixteen threads answer one message each while the UI thread ends the engine. Which of them win
// is left open; the test checks that no message is lost, answered twice or refused.
TEST(StandInEmbeddingTest, RepliesFromOtherThreadsRaceTheEngineEnd) {
  constexpr int kMessages = 16;
  std::string script;
  // Each message has a channel of its own, so its outcome can be found by name in the report.
  for (int i = 0; i < kMessages; ++i) script += "send race/" + std::to_string(i) + " 00\n";
  ReportSince report;
  HostedEngine host(script);
  ASSERT_NE(host.controller_, nullptr);
  HeldMessages held;
  for (int i = 0; i < kMessages; ++i) {
    FlutterDesktopMessengerSetCallback(host.messenger_, ("race/" + std::to_string(i)).c_str(),
                                       HoldMessage, &held);
  }
  host.ShowOnNextFrame();
  // All messages must have arrived before the threads start, because nothing guards the held
  // vectors against use from two threads.
  ASSERT_TRUE(PumpMessagesUntil([&] { return held.handles.size() == kMessages; }));

  // Each reply holds a reference and answers under the lock, as the host's
  // reply function does, while the UI thread ends the engine.
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kMessages; ++i) {
    // The reference is taken on this thread before the worker exists; taken inside the worker, it
    // could come after the engine has dropped its own.
    FlutterDesktopMessengerRef messenger = FlutterDesktopMessengerAddRef(host.messenger_);
    const FlutterDesktopMessageResponseHandle* handle = held.handles[i];
    threads.emplace_back([messenger, handle, i, &go] {
      while (!go.load()) std::this_thread::yield();
      // Even threads answer at once and odd ones after i milliseconds, from 1 to 15. With the
      // engine ending after about 4, replies tend to fall on both sides of it.
      if (i % 2 == 1) std::this_thread::sleep_for(std::chrono::milliseconds(i));
      const uint8_t answer[] = {0x00, static_cast<uint8_t>(i)};
      FlutterDesktopMessengerRef locked = FlutterDesktopMessengerLock(messenger);
      // The check holds only while the lock is held: Shutdown needs the same lock to make the
      // messenger unavailable, so it cannot slip in between the check and the answer.
      if (FlutterDesktopMessengerIsAvailable(messenger)) {
        FlutterDesktopMessengerSendResponse(messenger, handle, answer, sizeof(answer));
      }
      // Unlock comes before Release, since Release may delete the messenger together with its
      // lock.
      FlutterDesktopMessengerUnlock(locked);
      FlutterDesktopMessengerRelease(messenger);
    });
  }
  go = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(4));
  host.EndEngine();
  // The threads use go by reference and still write to the report, so they must finish before the
  // report is read.
  for (auto& thread : threads) thread.join();

  // Every message got exactly one outcome, and every line is whole.
  const auto replies = report.Of("reply");
  const auto unanswered = report.Of("no_reply");
  EXPECT_EQ(replies.size() + unanswered.size(), static_cast<size_t>(kMessages));
  // A refusal would mean that the engine ended between a thread's check and its answer.
  EXPECT_TRUE(report.Of("reply_rejected").empty());
  for (int i = 0; i < kMessages; ++i) {
    // The closing quote keeps race/1 from matching race/10 to race/15.
    const std::string channel = "\"channel\":\"race/" + std::to_string(i) + "\"";
    int outcomes = 0;
    for (const auto& line : replies) outcomes += line.find(channel) != std::string::npos;
    for (const auto& line : unanswered) outcomes += line.find(channel) != std::string::npos;
    EXPECT_EQ(outcomes, 1) << i;
  }
  // Lines are written from several threads at once; a line broken up by another would lose its
  // opening or closing brace.
  for (const auto& line : report.Lines()) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
  }
}

TEST(StandInEmbeddingTest, RegistrarsConsumedMessagesAndOwnership) {
  // Mixes a hexadecimal number, a decimal one after a space, and a word that is no number. 0x0010
  // is WM_CLOSE and 5 is WM_SIZE; the word is expected to have no effect.
  SetVariable(L"STAND_IN_EMBEDDING_CONSUME", L"0x0010, 5,junk");
  ReportSince report;
  HostedEngine host;
  // Removed as soon as the host is set up; the checks below expect the list to have been taken
  // over by then.
  SetVariable(L"STAND_IN_EMBEDDING_CONSUME", L"");
  ASSERT_NE(host.controller_, nullptr);

  FlutterDesktopPluginRegistrarRef first =
      FlutterDesktopEngineGetPluginRegistrar(host.engine_, "FirstPlugin");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FlutterDesktopEngineGetPluginRegistrar(host.engine_, "FirstPlugin"), first);
  EXPECT_NE(FlutterDesktopEngineGetPluginRegistrar(host.engine_, "SecondPlugin"), first);
  EXPECT_EQ(FlutterDesktopPluginRegistrarGetMessenger(first), host.messenger_);

  // Starts at a value other than 0, so the check shows that the call wrote the result.
  LRESULT result = 42;
  EXPECT_TRUE(FlutterDesktopViewControllerHandleTopLevelWindowProc(
      host.controller_, host.top_level(), WM_CLOSE, 0, 0, &result));
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(FlutterDesktopViewControllerHandleTopLevelWindowProc(
      host.controller_, host.top_level(), WM_SIZE, 0, 0, &result));
  EXPECT_FALSE(FlutterDesktopViewControllerHandleTopLevelWindowProc(
      host.controller_, host.top_level(), WM_FONTCHANGE, 0, 0, &result));
  // The report gives message numbers in decimal, so 0x0010 appears as 16. WM_FONTCHANGE was not on
  // the list and leaves no line.
  EXPECT_EQ(report.Of("consumed"),
            (std::vector<std::string>{"{\"event\":\"consumed\",\"message\":16}",
                                      "{\"event\":\"consumed\",\"message\":5}"}));

  // The view controller owns its engine.
  EXPECT_FALSE(FlutterDesktopEngineDestroy(host.engine_));
  // Every request is reported, the repeated one for FirstPlugin included.
  EXPECT_EQ(report.Of("registrar").size(), 3u);

  const UINT dpi =
      FlutterDesktopGetDpiForMonitor(MonitorFromWindow(host.top_level(), MONITOR_DEFAULTTOPRIMARY));
  // 96 DPI is Windows' value for 100 percent scaling.
  EXPECT_GE(dpi, 96u);
  EXPECT_EQ(report.Of("dpi_query").back(),
            "{\"event\":\"dpi_query\",\"dpi\":" + std::to_string(dpi) + "}");
}

// Checks the exact text reported for unusual properties, then makes creation fail at the engine
// and at the view controller through the environment. No window is needed, as no view is ever
// created.
TEST(StandInEmbeddingTest, FailuresAndEnginesNeverTakenOver) {
  ReportSince report;
  FlutterDesktopEngineProperties properties{};
  // A non-ASCII letter, backslashes and quotes test both the change from UTF-16 to UTF-8 and the
  // JSON escaping.
  properties.assets_path = L"C:\\b\u00e4ndle\\\"x\"";
  properties.icu_data_path = L"i";
  properties.aot_library_path = L"a";
  properties.dart_entrypoint = "main";
  const char* arguments[] = {"--flag", "K\xC3\xB6ln"};
  properties.dart_entrypoint_argc = 2;
  properties.dart_entrypoint_argv = arguments;
  properties.settings[1] = 7;

  wchar_t working_folder[MAX_PATH];
  ASSERT_NE(GetCurrentDirectoryW(MAX_PATH, working_folder), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\windows"));
  FlutterDesktopEngineRef engine = FlutterDesktopEngineCreate(&properties);
  // Restored before the next assertion, which could leave the test early and strand later tests in
  // the other folder.
  SetCurrentDirectoryW(working_folder);
  ASSERT_NE(engine, nullptr);
  // Each backslash of the path is doubled once by JSON and again by the C++ literal. The letter
  // U+00E4 becomes the UTF-8 bytes C3 A4.
  EXPECT_EQ(report.Of("engine_create").back(),
            "{\"event\":\"engine_create\",\"assets_path\":\"C:\\\\b\xC3\xA4ndle\\\\\\\"x\\\"\","
            "\"icu_data_path\":\"i\",\"aot_library_path\":\"a\",\"dart_entrypoint\":\"main\","
            "\"argc\":2,\"argv\":[\"--flag\",\"K\xC3\xB6ln\"],\"settings\":[0,7,0],"
            "\"working_folder\":\"C:\\\\windows\",\"ok\":true}");
  // No view controller has taken this engine over, so its creator may destroy it and gets true.
  EXPECT_TRUE(FlutterDesktopEngineDestroy(engine));
  EXPECT_EQ(report.Of("engine_destroy").size(), 1u);

  SetVariable(L"STAND_IN_EMBEDDING_FAIL", L"engine");
  EXPECT_EQ(FlutterDesktopEngineCreate(&properties), nullptr);
  EXPECT_EQ(FlutterDesktopEngineGetMessenger(nullptr), nullptr);
  EXPECT_EQ(FlutterDesktopViewControllerCreate(10, 20, nullptr), nullptr);

  SetVariable(L"STAND_IN_EMBEDDING_FAIL", L"view_controller");
  engine = FlutterDesktopEngineCreate(&properties);
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(FlutterDesktopViewControllerCreate(10, 20, engine), nullptr);
  SetVariable(L"STAND_IN_EMBEDDING_FAIL", L"");

  // The first line comes from the null engine, the second from the forced failure; failed attempts
  // are reported too.
  EXPECT_EQ(report.Of("view_controller_create"),
            (std::vector<std::string>{
                "{\"event\":\"view_controller_create\",\"width\":10,\"height\":20,\"ok\":false}",
                "{\"event\":\"view_controller_create\",\"width\":10,\"height\":20,\"ok\":false}"}));
  // One successful creation, one forced to fail, and one for the view controller's failure.
  EXPECT_EQ(report.Of("engine_create").size(), 3u);
}

}  // namespace

// The report variable must be set before the tests create engines. The folder is a local of main,
// so it stays until RUN_ALL_TESTS has returned.
int main(int argc, char** argv) {
  const ScopedTemporaryFolder folder;
  g_report_path = folder.File(L"report.jsonl");
  SetEnvironmentVariableW(L"STAND_IN_EMBEDDING_REPORT", g_report_path.c_str());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
