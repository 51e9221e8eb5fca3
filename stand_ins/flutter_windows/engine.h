// The stand-in engine: it keeps what it was created with, runs in a view
// window once a view controller takes it over, draws its status page as
// frames into an off-screen bitmap, calls the next-frame callback on the UI
// thread and plays the STAND_IN_EMBEDDING_SCRIPT commands.

#ifndef STAND_INS_FLUTTER_WINDOWS_ENGINE_H_
#define STAND_INS_FLUTTER_WINDOWS_ENGINE_H_

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "embedding/flutter_desktop_embedding.h"
#include "stand_ins/flutter_windows/messenger.h"

struct FlutterDesktopPluginRegistrar {
  FlutterDesktopEngine* engine;
  std::string name;
};

struct FlutterDesktopView {
  FlutterDesktopEngine* engine;
};

struct FlutterDesktopViewController {
  FlutterDesktopEngine* engine;
  FlutterDesktopView view;
};

namespace stand_in {

// A 32-bit top-down bitmap selected into its own memory device context.
class OffscreenFrame {
 public:
  OffscreenFrame() = default;
  ~OffscreenFrame();
  OffscreenFrame(const OffscreenFrame&) = delete;
  OffscreenFrame& operator=(const OffscreenFrame&) = delete;

  // Makes the bitmap |width| by |height|; false when that fails.
  bool Resize(int width, int height);
  HDC dc() const { return dc_.get(); }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void Release();
  // The device context goes before the bitmap it holds.
  quorva::UniqueGdiObject bitmap_;
  quorva::UniqueMemoryDc dc_;
  HGDIOBJ old_bitmap_ = nullptr;  // the context's own, put back before it goes
  int width_ = 0;
  int height_ = 0;
};

// The environment's settings for the stand-in, read when an engine is created.
struct StandInSettings {
  std::string fail;  // "engine" or "view_controller"
  std::wstring script_path;
  std::vector<uint32_t> consumed_messages;
  DWORD start_delay_ms = 0;  // how long creating the engine takes

  static StandInSettings FromEnvironment();
};

// The DPI of |monitor| as the system reports it for per-monitor-aware
// programs, or the screen's logical DPI when that cannot be asked.
UINT MonitorDpi(HMONITOR monitor);

// The process's working folder ("" when it cannot be read).
std::wstring CurrentDirectory();

}  // namespace stand_in

struct FlutterDesktopEngine {
 public:
  FlutterDesktopEngine(const FlutterDesktopEngineProperties& properties,
                       stand_in::StandInSettings settings);
  FlutterDesktopEngine(const FlutterDesktopEngine&) = delete;
  FlutterDesktopEngine& operator=(const FlutterDesktopEngine&) = delete;

  // Whether |engine| is a live engine of this library.
  static bool IsLive(const FlutterDesktopEngine* engine);

  const stand_in::StandInSettings& settings() const { return settings_; }
  FlutterDesktopMessenger* messenger() const { return messenger_; }
  bool taken_over() const { return taken_over_; }

  FlutterDesktopPluginRegistrar* GetRegistrar(const std::string& name);
  void SetNextFrameCallback(FlutterDesktopVoidCallback callback, void* user_data);
  void ReloadSystemFonts();
  void RequestFrame();

  // Creates the view window (a child of a hidden window of ours until the host
  // places it) and starts running. False when a window cannot be created.
  bool Run(int width, int height);
  HWND view_window() const { return view_.get(); }
  bool Consumes(UINT message) const;

  // Ends the engine: windows, timers, script and callbacks stop, the messenger
  // ends. The object is freed now, or when the message it is handling returns.
  void End();

 private:
  ~FlutterDesktopEngine();

  static LRESULT CALLBACK HelperProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK ViewProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  using MessageHandler = LRESULT (FlutterDesktopEngine::*)(HWND, UINT, WPARAM, LPARAM);
  // Finds the engine of one of its windows and hands it the message, keeping
  // the engine alive for the call.
  static LRESULT RouteMessage(MessageHandler handler, HWND window, UINT message, WPARAM wparam,
                              LPARAM lparam);
  LRESULT HandleHelperMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleViewMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  // Draws a frame now, or at the end of the refresh interval when the last
  // one was drawn less than an interval ago.
  void DrawFrameWhenDue();
  void DrawFrame();
  void ReportFirstFrame(HWND top_level) const;
  HWND TopLevelWindow() const;
  void StartScript();
  void RunScript();

  // Keeps the engine alive while it calls out (callbacks may end it).
  void EnterCall() { ++call_depth_; }
  void LeaveCall();

  stand_in::StandInSettings settings_;
  std::wstring assets_path_;
  std::wstring icu_data_path_;
  std::wstring aot_library_path_;
  std::string entrypoint_;
  std::vector<std::string> arguments_;
  bool arguments_null_ = false;

  FlutterDesktopMessenger* messenger_;
  std::map<std::string, std::unique_ptr<FlutterDesktopPluginRegistrar>> registrars_;
  std::vector<std::string> registrar_order_;

  bool taken_over_ = false;
  bool ended_ = false;
  int call_depth_ = 0;
  bool free_when_done_ = false;

  quorva::UniqueWindow helper_;
  quorva::UniqueWindow view_;
  stand_in::OffscreenFrame frame_;
  bool frame_requested_ = false;
  // A frame waits for the end of the refresh interval (kFrameTimer).
  bool frame_due_later_ = false;
  std::chrono::steady_clock::time_point last_frame_time_;
  int frames_drawn_ = 0;
  int fonts_reloaded_ = 0;

  FlutterDesktopVoidCallback next_frame_callback_ = nullptr;
  void* next_frame_user_data_ = nullptr;
  bool first_frame_reported_ = false;

  bool script_started_ = false;
  std::vector<std::string> script_lines_;
  size_t script_next_ = 0;
};

#endif  // STAND_INS_FLUTTER_WINDOWS_ENGINE_H_
