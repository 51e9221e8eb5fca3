// Test support for the window layer: recording fakes for the imports the
// window code calls (most forward to the real function), an event log that
// keeps their order, and a Win32Window that records its handler and hooks.

#ifndef WINDOW_TESTING_WINDOW_TEST_SUPPORT_H_
#define WINDOW_TESTING_WINDOW_TEST_SUPPORT_H_

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "window/win32_window.h"

namespace quorva_testing {

enum class Seen {
  kHandleMessage,        // reached a RecordingWindow's HandleMessage
  kDefWindowProc,        // reached DefWindowProcW
  kWindowCreatedHook,    // OnWindowCreated ran
  kWindowDestroyedHook,  // OnWindowDestroyed ran
  kFrameAttribute,       // DwmSetWindowAttribute was called
  kQuitPosted,           // PostQuitMessage was called
};

struct Event {
  Seen what;
  HWND window;
  UINT message;
};

struct WindowCreation {
  DWORD ex_style;
  std::wstring class_name;
  std::wstring title;
  DWORD style;
  int x, y, width, height;
  HWND parent;
  HMENU menu;
  HINSTANCE instance;
  void* param;
};

struct ClassRegistration {
  WNDCLASSW fields;
  std::wstring class_name;
};

struct FrameAttribute {
  HWND window;
  DWORD attribute;
  DWORD size;
  BOOL value;
};

struct MonitorQuery {
  POINT point;
  DWORD flags;
};

struct ImportLog {
  // What the embedding's FlutterDesktopGetDpiForMonitor answers.
  UINT dpi = 96;
  // Makes CreateWindowExW fail without creating anything.
  bool fail_create_window = false;
  // When set, GetMonitorInfoW answers this as every monitor's work area (and
  // whole area); otherwise the real function answers.
  std::optional<RECT> work_area;
  // Makes GetMonitorInfoW fail.
  bool fail_monitor_info = false;
  // What SystemParametersInfoW(SPI_GETHIGHCONTRAST) answers: whether a
  // high-contrast theme is on, or a failed call. (Wine's own answer cannot be
  // changed from a test.)
  bool high_contrast = false;
  bool fail_high_contrast_query = false;
  // The attribute numbers DwmSetWindowAttribute refuses (E_INVALIDARG), as
  // Windows versions that do not know them do.
  std::vector<DWORD> refused_frame_attributes;

  std::vector<Event> events;
  std::vector<MonitorQuery> monitor_queries;
  std::vector<HMONITOR> dpi_queries;
  std::vector<HMONITOR> monitor_info_queries;
  int high_contrast_queries = 0;
  std::vector<WindowCreation> creations;
  std::vector<ClassRegistration> registrations;
  std::vector<FrameAttribute> frame_attributes;
  std::vector<int> quit_codes;

  // The events of one kind (and, when given, one window), in order.
  std::vector<Event> Of(Seen what, HWND window = nullptr) const;
};

ImportLog& Imports();

class RecordingWindow : public quorva::Win32Window {
 public:
  bool created_result = true;
  int created_hooks = 0;
  int destroyed_hooks = 0;
  std::vector<UINT> handled;

  // Passes a message through the handler as WindowProcedure would.
  LRESULT Dispatch(UINT message, WPARAM wparam = 0, LPARAM lparam = 0) {
    return SendMessageW(native_window(), message, wparam, lparam);
  }

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool OnWindowCreated() override;
  void OnWindowDestroyed() override;
};

// Clears the import log before each test and drains the thread's message
// queue (a posted quit included) after it.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Whether the process has the top-level window class registered.
  static bool WindowClassRegistered();
  // Removes every pending message; returns the exit codes of the quit
  // messages among them.
  static std::vector<int> DrainQuitMessages();
};

}  // namespace quorva_testing

#endif  // WINDOW_TESTING_WINDOW_TEST_SUPPORT_H_
