// FlutterWindow and the engine objects under it, on the stand-in embedding.
// Link seams on a few of the embedding's and user32's imports record what
// the window does and inject failures; every seam passes on to the real
// function unless a test asks otherwise.

#include "flutter_host/flutter_window.h"

#include <windows.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "flutter_host/dart_bundle.h"
#include "flutter_host/flutter_engine.h"
#include "flutter_host/flutter_view_controller.h"
#include "testing/expected_plugins.h"
#include "testing/message_pump.h"
#include "testing/real_import.h"

using quorva::DartBundle;
using quorva::FlutterWindow;
using quorva::LogicalPoint;
using quorva::LogicalSize;

using quorva_testing::RealImport;

namespace {

using quorva_testing::PumpMessagesUntil;

// Gives RealImport the function's type and its name as text, with the embedding's DLL to find it
// in. A seam that called the function directly would go through the replaced import pointer and
// end up in itself again.
#define REAL_EMBEDDING(name) RealImport<decltype(&name)>(L"flutter_windows.dll", #name)

// What the seams saw, in order, as short lines.
std::vector<std::string> g_calls;

// A copy of the engine properties, taken during FlutterDesktopEngineCreate.
struct RecordedProperties {
  // Owned copies, because the argv array lives only inside the FlutterEngine constructor and the
  // tests compare after that has returned.
  std::wstring assets_path, icu_data_path, aot_library_path;
  // The starting values here, and the -1 in argc and settings, differ from what the tests expect
  // of a real call, so a test fails if the seam never ran.
  bool entrypoint_is_null = true;
  std::string entrypoint;
  int argc = -1;
  bool argv_is_null = true;
  std::vector<std::string> argv;
  int32_t settings[3] = {-1, -1, -1};
};
RecordedProperties g_properties;

// Makes FakeEngineCreate return null without asking the embedding, after it has recorded the call.
bool g_fail_engine = false;
bool g_fail_view_controller = false;
// Message ids the embedding consumes, with the result it gives for them.
std::vector<UINT> g_consumed_messages;
// Differs from 0, the result the tests expect when the base handles WM_SIZE or WM_FONTCHANGE, so
// the value returned by SendMessageW tells who answered.
constexpr LRESULT kConsumedResult = 0x5151;

// The next-frame callback the window registered, held back by the seam.
FlutterDesktopVoidCallback g_next_frame_callback = nullptr;
// The FlutterEngine that registered the callback; it may be used only while that object lives.
void* g_next_frame_user_data = nullptr;
// Set on registration and cleared by NextFrameRelay. It starts false, so waiting for it to become
// false means something only after a callback has been registered.
bool g_next_frame_pending = false;

int g_show_window_calls = 0;
std::vector<UINT> g_default_procedure_messages;
// The ShowWindow and DefWindowProcW seams record only calls for this handle. A test can set it
// only once creation has returned, so what happens to the window during creation is not recorded.
HWND g_top_level = nullptr;  // the window under test, when known
bool g_top_level_existed_at_view_controller_destroy = false;

// Records the call and the properties before it decides whether to fail, so both can be checked
// for a refused engine too.
FlutterDesktopEngineRef FakeEngineCreate(const FlutterDesktopEngineProperties* properties) {
  g_calls.push_back("engine_create");
  RecordedProperties& r = g_properties;
  r.assets_path = properties->assets_path;
  r.icu_data_path = properties->icu_data_path;
  r.aot_library_path = properties->aot_library_path;
  r.entrypoint_is_null = properties->dart_entrypoint == nullptr;
  // A std::string must not be built from a null pointer, so null is stored as empty text and
  // entrypoint_is_null keeps the two cases apart.
  r.entrypoint = r.entrypoint_is_null ? "" : properties->dart_entrypoint;
  r.argc = properties->dart_entrypoint_argc;
  r.argv_is_null = properties->dart_entrypoint_argv == nullptr;
  r.argv.clear();
  // A null argv ends the loop before the first read, whatever argc says.
  for (int i = 0; !r.argv_is_null && i < r.argc; ++i) {
    r.argv.push_back(properties->dart_entrypoint_argv[i]);
  }
  std::memcpy(r.settings, properties->settings, sizeof(r.settings));
  if (g_fail_engine) {
    return nullptr;
  }
  return REAL_EMBEDDING(FlutterDesktopEngineCreate)(properties);
}

// Reached when a UniqueEngineHandle that still owns an engine lets go of it. An engine handed to a
// view controller ends inside the embedding and leaves no entry here.
bool FakeEngineDestroy(FlutterDesktopEngineRef engine) {
  g_calls.push_back("engine_destroy");
  return REAL_EMBEDDING(FlutterDesktopEngineDestroy)(engine);
}

FlutterDesktopPluginRegistrarRef FakeGetPluginRegistrar(FlutterDesktopEngineRef engine,
                                                        const char* name) {
  g_calls.push_back(std::string("registrar ") + name);
  return REAL_EMBEDDING(FlutterDesktopEngineGetPluginRegistrar)(engine, name);
}

void FakeMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                              FlutterDesktopMessageCallback callback, void* user_data) {
  g_calls.push_back(std::string("set_callback ") + channel);
  REAL_EMBEDDING(FlutterDesktopMessengerSetCallback)(messenger, channel, callback, user_data);
}

// The size becomes part of the entry: 640 and 480 give "view_controller_create 640x480". The entry
// is written before the failure switch is read, so a refused view is still seen in g_calls.
FlutterDesktopViewControllerRef FakeViewControllerCreate(int width, int height,
                                                         FlutterDesktopEngineRef engine) {
  g_calls.push_back("view_controller_create " + std::to_string(width) + "x" +
                    std::to_string(height));
  if (g_fail_view_controller) {
    return nullptr;
  }
  return REAL_EMBEDDING(FlutterDesktopViewControllerCreate)(width, height, engine);
}

void FakeViewControllerDestroy(FlutterDesktopViewControllerRef controller) {
  g_calls.push_back("view_controller_destroy");
  // Sampled before the real destroy runs, so it tells whether the native window still existed when
  // the release of the view controller began.
  g_top_level_existed_at_view_controller_destroy =
      g_top_level != nullptr && ::IsWindow(g_top_level);
  REAL_EMBEDDING(FlutterDesktopViewControllerDestroy)(controller);
}

void FakeForceRedraw(FlutterDesktopViewControllerRef controller) {
  g_calls.push_back("force_redraw");
  REAL_EMBEDDING(FlutterDesktopViewControllerForceRedraw)(controller);
}

void FakeReloadSystemFonts(FlutterDesktopEngineRef engine) {
  g_calls.push_back("reload_fonts");
  REAL_EMBEDDING(FlutterDesktopEngineReloadSystemFonts)(engine);
}

// Stands between the embedding and the window's callback. The flag is cleared first, so a callback
// that registers another one leaves it set; the entry is written before the callback runs, so
// whatever the callback causes comes after "next_frame" in g_calls.
void NextFrameRelay(void*) {
  g_next_frame_pending = false;
  g_calls.push_back("next_frame");
  g_next_frame_callback(g_next_frame_user_data);
}

void FakeSetNextFrameCallback(FlutterDesktopEngineRef engine, FlutterDesktopVoidCallback callback,
                              void* user_data) {
  g_calls.push_back("set_next_frame_callback");
  g_next_frame_callback = callback;
  g_next_frame_user_data = user_data;
  g_next_frame_pending = true;
  // The embedding gets the relay in place of the window's callback. That shows the test when the
  // frame came and leaves the stored pair for it to call by hand.
  REAL_EMBEDDING(FlutterDesktopEngineSetNextFrameCallback)(engine, &NextFrameRelay, nullptr);
}

bool FakeHandleTopLevelWindowProc(FlutterDesktopViewControllerRef controller, HWND window,
                                  UINT message, WPARAM wparam, LPARAM lparam, LRESULT* result) {
  // A listed message is answered here and does not get to the real embedding. Returning true makes
  // the view controller hand back the result, and the window then skips its base.
  for (UINT consumed : g_consumed_messages) {
    if (consumed == message) {
      *result = kConsumedResult;
      return true;
    }
  }
  return REAL_EMBEDDING(FlutterDesktopViewControllerHandleTopLevelWindowProc)(
      controller, window, message, wparam, lparam, result);
}

BOOL WINAPI FakeShowWindow(HWND window, int command) {
  // Other windows go through this import as well; their calls are passed on without an entry, so
  // the count belongs to the window under test alone.
  if (window == g_top_level) {
    g_calls.push_back("show_window " + std::to_string(command));
    ++g_show_window_calls;
  }
  return RealImport<decltype(&FakeShowWindow)>(L"user32.dll", "ShowWindow")(window, command);
}

LRESULT WINAPI FakeDefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (window == g_top_level) {
    g_default_procedure_messages.push_back(message);
  }
  return RealImport<decltype(&FakeDefWindowProcW)>(L"user32.dll", "DefWindowProcW")(window, message,
                                                                                    wparam, lparam);
}

}  // namespace

extern "C" {
// On 64-bit Windows a call to a dllimport function goes through a pointer named __imp_ plus the
// function's name. Defining these pointers here makes the linker bind the host code to the seams
// without changing it. C linkage keeps the names unmangled, and each pointer must match the real
// signature, since nothing checks it at the call. DLLs have import tables of their own and are not
// affected.
decltype(&FakeEngineCreate) __imp_FlutterDesktopEngineCreate = &FakeEngineCreate;
decltype(&FakeEngineDestroy) __imp_FlutterDesktopEngineDestroy = &FakeEngineDestroy;
decltype(&FakeGetPluginRegistrar) __imp_FlutterDesktopEngineGetPluginRegistrar =
    &FakeGetPluginRegistrar;
decltype(&FakeMessengerSetCallback) __imp_FlutterDesktopMessengerSetCallback =
    &FakeMessengerSetCallback;
decltype(&FakeViewControllerCreate) __imp_FlutterDesktopViewControllerCreate =
    &FakeViewControllerCreate;
decltype(&FakeViewControllerDestroy) __imp_FlutterDesktopViewControllerDestroy =
    &FakeViewControllerDestroy;
decltype(&FakeForceRedraw) __imp_FlutterDesktopViewControllerForceRedraw = &FakeForceRedraw;
decltype(&FakeReloadSystemFonts) __imp_FlutterDesktopEngineReloadSystemFonts =
    &FakeReloadSystemFonts;
decltype(&FakeSetNextFrameCallback) __imp_FlutterDesktopEngineSetNextFrameCallback =
    &FakeSetNextFrameCallback;
decltype(&FakeHandleTopLevelWindowProc) __imp_FlutterDesktopViewControllerHandleTopLevelWindowProc =
    &FakeHandleTopLevelWindowProc;
decltype(&FakeShowWindow) __imp_ShowWindow = &FakeShowWindow;
decltype(&FakeDefWindowProcW) __imp_DefWindowProcW = &FakeDefWindowProcW;
}

namespace {

bool Contains(const std::vector<UINT>& messages, UINT message) {
  for (UINT m : messages) {
    if (m == message) return true;
  }
  return false;
}

// Gives g_calls.size() when the call was not recorded; the tests compare with that to show that
// something did not happen.
size_t IndexOf(const std::string& call) {
  for (size_t i = 0; i < g_calls.size(); ++i) {
    if (g_calls[i] == call) return i;
  }
  return g_calls.size();
}

// The seams write to globals that all these tests share, so they are reset on both sides of each
// test. TearDown runs after the locals of the test body are gone, which also clears the entries
// their destructors made.
class FlutterWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }

  static void Reset() {
    g_calls.clear();
    g_properties = RecordedProperties();
    g_fail_engine = false;
    g_fail_view_controller = false;
    g_consumed_messages.clear();
    g_next_frame_callback = nullptr;
    g_next_frame_user_data = nullptr;
    g_next_frame_pending = false;
    g_show_window_calls = 0;
    g_default_procedure_messages.clear();
    g_top_level = nullptr;
    g_top_level_existed_at_view_controller_destroy = false;
  }

  // Creates |window| as the program does and waits for its first frame.
  static void CreateAndShow(FlutterWindow& window) {
    ASSERT_TRUE(
        window.CreateNativeWindow(L"Quorva AI", LogicalPoint(10, 10), LogicalSize(1280, 720)));
    // Set before messages are pumped, so the ShowWindow call made on the first frame is counted.
    g_top_level = window.native_window();
    // OnWindowCreated registered the callback during creation, so the flag is true at this point
    // and turns false only when the relay has run.
    ASSERT_TRUE(PumpMessagesUntil([] { return !g_next_frame_pending; }))
        << "the engine never drew a frame";
    ASSERT_TRUE(::IsWindowVisible(g_top_level));
  }
};

// Follows the window from creation to its first frame and compares the whole call list, so a
// missing, extra or misplaced step fails.
TEST_F(FlutterWindowTest, CreatesEngineViewPluginsAndChannelInOrderAndShowsOnFirstFrame) {
  DartBundle bundle(L"data");
  FlutterWindow window(bundle);
  ASSERT_TRUE(
      window.CreateNativeWindow(L"Quorva AI", LogicalPoint(10, 10), LogicalSize(1280, 720)));
  HWND top_level = window.native_window();
  g_top_level = top_level;

  // Before the first frame: hidden, with the view attached, filling the
  // client area and holding the focus.
  EXPECT_FALSE(::IsWindowVisible(top_level));
  HWND view = ::GetWindow(top_level, GW_CHILD);
  ASSERT_NE(view, nullptr);
  RECT client = {};
  ::GetClientRect(top_level, &client);
  // GetWindowRect answers in screen coordinates. The rectangle is mapped as two points into the
  // client area of the top-level window, where it can be compared with client.
  RECT view_rect = {};
  ::GetWindowRect(view, &view_rect);
  ::MapWindowPoints(HWND_DESKTOP, top_level, reinterpret_cast<POINT*>(&view_rect), 2);
  EXPECT_EQ(view_rect.left, client.left);
  EXPECT_EQ(view_rect.top, client.top);
  EXPECT_EQ(view_rect.right, client.right);
  EXPECT_EQ(view_rect.bottom, client.bottom);
  EXPECT_EQ(::GetFocus(), view);

  // A client rectangle starts at 0, 0, so right and bottom are the width and height the window
  // passed on. They are read from the window because 1280 by 720 is the logical size asked for,
  // not the client area in pixels.
  const std::string view_size = "view_controller_create " + std::to_string(client.right) + "x" +
                                std::to_string(client.bottom);
  std::vector<std::string> expected = {"engine_create", view_size};
  for (const quorva_testing::ExpectedPlugin& plugin : quorva_testing::kExpectedPlugins) {
    expected.push_back(std::string("registrar ") + plugin.name);
  }
  // The redraw comes last: the callback must be in place before a frame is asked for, or that
  // frame could pass without showing the window.
  expected.insert(expected.end(),
                  {"set_callback com.quorva.ai/update", "set_next_frame_callback", "force_redraw"});
  // Plugin libraries may set channel callbacks of their own through their
  // own imports, which these seams do not see.
  EXPECT_EQ(g_calls, expected);

  ASSERT_TRUE(PumpMessagesUntil([] { return !g_next_frame_pending; }))
      << "the engine never drew a frame";
  EXPECT_TRUE(::IsWindowVisible(top_level));
  EXPECT_EQ(g_show_window_calls, 1);
  EXPECT_EQ(g_calls.back(), "show_window " + std::to_string(SW_SHOWNORMAL));

  // The callback was used up: calling the relay again shows nothing again.
  g_next_frame_callback(g_next_frame_user_data);
  // OnNextFrame moved the stored function out before running it, so this second call found an
  // empty one and the count stayed at 1.
  EXPECT_EQ(g_show_window_calls, 1);
}

TEST_F(FlutterWindowTest, EmbeddingSeesMessagesFirstAndConsumedOnesNeverReachTheBase) {
  DartBundle bundle(L"data");
  FlutterWindow window(bundle);
  CreateAndShow(window);
  HWND view = ::GetWindow(g_top_level, GW_CHILD);
  ASSERT_NE(view, nullptr);

  // The base would size the view to the client area on WM_SIZE and pass an
  // unknown message to DefWindowProcW; neither happens when consumed.
  const UINT kCustomMessage = WM_APP + 7;
  // Set only now, so that creation and the first frame ran with nothing consumed.
  g_consumed_messages = {WM_SIZE, kCustomMessage, WM_FONTCHANGE};
  ::MoveWindow(view, 0, 0, 10, 10, FALSE);
  // Cleared after the view was moved, so only the messages sent below are judged.
  g_default_procedure_messages.clear();
  g_calls.clear();

  EXPECT_EQ(::SendMessageW(g_top_level, WM_SIZE, SIZE_RESTORED, 0), kConsumedResult);
  EXPECT_EQ(::SendMessageW(g_top_level, kCustomMessage, 1, 2), kConsumedResult);
  EXPECT_EQ(::SendMessageW(g_top_level, WM_FONTCHANGE, 0, 0), kConsumedResult);
  RECT view_rect = {};
  ::GetClientRect(view, &view_rect);
  // The view still has the 10 by 10 it was given above, so the base did not lay it out on WM_SIZE.
  EXPECT_EQ(view_rect.right, 10);
  EXPECT_EQ(view_rect.bottom, 10);
  EXPECT_FALSE(Contains(g_default_procedure_messages, kCustomMessage));
  EXPECT_FALSE(Contains(g_default_procedure_messages, WM_FONTCHANGE));
  EXPECT_EQ(IndexOf("reload_fonts"), g_calls.size()) << "a consumed font change reloads nothing";

  // Not consumed: the base handles them.
  g_consumed_messages.clear();
  // The message carries 0 as its size, yet the view must end up filling the client area. That
  // holds only when the base measures the window and does not use lparam.
  EXPECT_EQ(::SendMessageW(g_top_level, WM_SIZE, SIZE_RESTORED, 0), 0);
  RECT client = {};
  ::GetClientRect(g_top_level, &client);
  ::GetClientRect(view, &view_rect);
  EXPECT_EQ(view_rect.right, client.right);
  EXPECT_EQ(view_rect.bottom, client.bottom);
  ::SendMessageW(g_top_level, kCustomMessage, 1, 2);
  EXPECT_TRUE(Contains(g_default_procedure_messages, kCustomMessage));
}

// The embedding leaves this message alone, so HandleMessage reloads the fonts and then carries on
// to the base without returning early.
TEST_F(FlutterWindowTest, FontChangeReloadsFontsAndStillReachesTheBase) {
  DartBundle bundle(L"data");
  FlutterWindow window(bundle);
  CreateAndShow(window);
  g_calls.clear();
  g_default_procedure_messages.clear();

  EXPECT_EQ(::SendMessageW(g_top_level, WM_FONTCHANGE, 0, 0), 0);
  // Comparing the full list also shows that the fonts were reloaded once and that no redraw was
  // asked for.
  EXPECT_EQ(g_calls, std::vector<std::string>{"reload_fonts"});
  EXPECT_TRUE(Contains(g_default_procedure_messages, WM_FONTCHANGE));
}

// Closing destroys the native window while the FlutterWindow object lives on, so the release has
// to happen in OnWindowDestroyed, and the destructor later finds nothing left.
TEST_F(FlutterWindowTest, ClosingReleasesTheViewControllerWithinDestroyAndOnlyOnce) {
  DartBundle bundle(L"data");
  {
    FlutterWindow window(bundle);
    CreateAndShow(window);
    g_calls.clear();

    ::SendMessageW(g_top_level, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(g_top_level));
    EXPECT_EQ(window.native_window(), nullptr);
    // There is no "engine_destroy" entry, because the handle was relinquished and the embedding
    // ends the engine together with the view controller.
    EXPECT_EQ(g_calls, std::vector<std::string>{"view_controller_destroy"});
    // The engine ended while the native window was still being destroyed.
    EXPECT_TRUE(g_top_level_existed_at_view_controller_destroy);

    // Messages after the release go straight to the base: no embedding,
    // no font reload. A second release does nothing.
    window.DestroyNativeWindow();
  }
  // The window object's destructor has run by now and added no second entry.
  EXPECT_EQ(g_calls, std::vector<std::string>{"view_controller_destroy"});
}

// Here the object goes away while its native window is still open, so the release comes from the
// FlutterWindow destructor. The base destructor runs after it and destroys the window, which is
// why the flag below must be true.
TEST_F(FlutterWindowTest, DestroyingAShownWindowObjectEndsTheEngineBeforeTheWindow) {
  DartBundle bundle(L"data");
  auto window = std::make_unique<FlutterWindow>(bundle);
  CreateAndShow(*window);
  g_calls.clear();
  window.reset();
  EXPECT_EQ(g_calls, std::vector<std::string>{"view_controller_destroy"});
  EXPECT_TRUE(g_top_level_existed_at_view_controller_destroy);
  EXPECT_FALSE(::IsWindow(g_top_level));
}

TEST_F(FlutterWindowTest, FailedViewControllerLeavesTheWindowHiddenAndIdle) {
  for (bool fail_engine : {false, true}) {
    SCOPED_TRACE(fail_engine ? "no engine" : "no view controller");
    Reset();
    g_fail_engine = fail_engine;
    // Set in both passes: without an engine the seam would otherwise pass a null handle to the
    // real embedding.
    g_fail_view_controller = true;
    DartBundle bundle(L"data");
    auto window = std::make_unique<FlutterWindow>(bundle);

    quorva_testing::ScopedLogCapture log;
    EXPECT_FALSE(
        window->CreateNativeWindow(L"Quorva AI", LogicalPoint(10, 10), LogicalSize(1280, 720)));
    // The same single line in both passes: a refused engine logs nothing of its own and shows only
    // as a refused view.
    EXPECT_EQ(log.text(), "Failed to create view controller.\n");

    HWND top_level = window->native_window();
    // A false result does not destroy the native window; it stays, hidden, until the object goes.
    ASSERT_NE(top_level, nullptr);
    g_top_level = top_level;
    EXPECT_FALSE(::IsWindowVisible(top_level));
    // No plugin, no channel, no next-frame callback, no redraw.
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0], "engine_create");
    // A search that may match only at position 0 is a prefix test; it leaves out the size, which
    // depends on the client area.
    EXPECT_EQ(g_calls[1].rfind("view_controller_create", 0), 0u);

    // Messages go straight to the base, font changes included.
    g_calls.clear();
    ::SendMessageW(top_level, WM_FONTCHANGE, 0, 0);
    EXPECT_TRUE(Contains(g_default_procedure_messages, WM_FONTCHANGE));

    window.reset();
    EXPECT_FALSE(::IsWindow(top_level));
    // Nothing to destroy: the engine was handed to the embedding, and no view
    // controller handle came back.
    EXPECT_TRUE(g_calls.empty()) << g_calls.front();
    EXPECT_EQ(g_show_window_calls, 0);
  }
}

// Reads the properties as the embedding received them, after the controller that caused the call
// is gone.
TEST_F(FlutterWindowTest, EngineIsCreatedFromTheBundle) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"no arguments", {}},
      {"arguments in order, empty ones kept", {"a", "b c", "", "\xC3\xA4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DartBundle bundle(L"data");
    bundle.SetEntrypointArguments(c.arguments);
    { flutter::FlutterViewController controller(640, 480, bundle); }
    EXPECT_EQ(g_properties.assets_path, L"data\\flutter_assets");
    EXPECT_EQ(g_properties.icu_data_path, L"data\\icudtl.dat");
    EXPECT_EQ(g_properties.aot_library_path, L"data\\app.so");
    // The constructor passes c_str(), which is never null, so the embedding gets a text even when
    // there is nothing in it.
    EXPECT_FALSE(g_properties.entrypoint_is_null);
    EXPECT_EQ(g_properties.entrypoint, "");
    EXPECT_EQ(g_properties.argc, static_cast<int>(c.arguments.size()));
    // For an empty list FlutterEngine passes null in place of argv.data(). No arguments give argc
    // 0 and a null argv; the four of the second case give argc 4 and an array.
    EXPECT_EQ(g_properties.argv_is_null, c.arguments.empty());
    EXPECT_EQ(g_properties.argv, c.arguments);
    // The record starts at -1, so a 0 here was really delivered by the create call.
    EXPECT_EQ(g_properties.settings[0], 0);
    EXPECT_EQ(g_properties.settings[1], 0);
    EXPECT_EQ(g_properties.settings[2], 0);
  }
}

TEST_F(FlutterWindowTest, EngineObjectDestroysOnlyAnEngineItStillOwns) {
  DartBundle bundle(L"data");
  { flutter::FlutterEngine engine(bundle); }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"engine_create", "engine_destroy"}));

  // Relinquished once, the engine is destroyed by its new owner alone.
  g_calls.clear();
  {
    flutter::FlutterEngine engine(bundle);
    // Declared after engine and so destroyed before it: the one "engine_destroy" comes from this
    // handle, and the FlutterEngine, now owning nothing, adds no second.
    quorva::UniqueEngineHandle taken = engine.RelinquishEngine();
    // Giving up ownership leaves engine() as it was, so the handle can still be used for calls.
    EXPECT_EQ(taken.get(), engine.engine());
    EXPECT_FALSE(engine.RelinquishEngine());
  }
  EXPECT_EQ(g_calls, (std::vector<std::string>{"engine_create", "engine_destroy"}));

  g_calls.clear();
  { flutter::FlutterViewController controller(640, 480, bundle); }
  // The controller released the handle into the create call, so no "engine_destroy" may follow.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"engine_create", "view_controller_create 640x480",
                                               "view_controller_destroy"}));
}

TEST_F(FlutterWindowTest, EngineWithoutHandleGivesNoRegistrar) {
  g_fail_engine = true;
  DartBundle bundle(L"data");
  flutter::FlutterEngine engine(bundle);
  // Starts after the engine object was made, so the text can come only from the registrar request.
  quorva_testing::ScopedLogCapture log;
  EXPECT_EQ(engine.GetRegistrarForPlugin("UrlLauncherWindows"), nullptr);
  EXPECT_EQ(log.text(),
            "Cannot get plugin registrar on an engine that isn't running; call Run first.\n");
  // The null check comes before the embedding is called, so the seam must not have seen the
  // request.
  EXPECT_EQ(IndexOf("registrar UrlLauncherWindows"), g_calls.size());
}

}  // namespace
