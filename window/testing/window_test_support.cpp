/*
 * Puts recording fakes between the window code and the functions it imports, by defining the
 * import pointers and DwmSetWindowAttribute in the test program itself. A fake writes its call to
 * the one log behind Imports(), obeys the switches set there and, where it forwards, calls the
 * real function found by name in user32.dll. RecordingWindow adds its handler and hook calls to
 * the same event list, so their order relative to the system calls can be compared. WindowTest
 * empties the queue and the log around each test.
 */
#include "window/testing/window_test_support.h"

#include <dwmapi.h>

#include <algorithm>

#include "testing/real_import.h"

using quorva::Win32Window;

namespace quorva_testing {
namespace {

// The real user32 function, for the fakes that forward.
template <typename Function>
Function RealUser32(const char* name) {
  // Looked up by name because an ordinary call would go through the __imp_ pointers defined below
  // and come back to the fake without end.
  return RealImport<Function>(L"user32.dll", name);
}

// A class may be given as an atom, a small integer in place of a pointer, which must not be read
// as text. Atoms and null both become an empty string.
std::wstring TextOrAtom(const wchar_t* text) {
  if (text == nullptr || IS_INTRESOURCE(text)) {
    return std::wstring();
  }
  return text;
}

UINT FakeGetDpiForMonitor(HMONITOR monitor) {
  Imports().dpi_queries.push_back(monitor);
  return Imports().dpi;
}

HMONITOR WINAPI FakeMonitorFromPoint(POINT point, DWORD flags) {
  Imports().monitor_queries.push_back({point, flags});
  static const auto real = RealUser32<decltype(&MonitorFromPoint)>("MonitorFromPoint");
  return real(point, flags);
}

BOOL WINAPI FakeGetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  Imports().monitor_info_queries.push_back(monitor);
  // Checked first, so a requested failure wins over a work area that is also set.
  if (Imports().fail_monitor_info) {
    return FALSE;
  }
  if (!Imports().work_area) {
    static const auto real = RealUser32<decltype(&GetMonitorInfoW)>("GetMonitorInfoW");
    return real(monitor, info);
  }
  if (info == nullptr || info->cbSize < sizeof(MONITORINFO)) {
    return FALSE;
  }
  info->rcMonitor = *Imports().work_area;
  info->rcWork = *Imports().work_area;
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

// Strict about the sizes, as Windows is.
BOOL WINAPI FakeSystemParametersInfoW(UINT action, UINT uint_param, void* param, UINT flags) {
  if (action != SPI_GETHIGHCONTRAST) {
    static const auto real = RealUser32<decltype(&SystemParametersInfoW)>("SystemParametersInfoW");
    return real(action, uint_param, param, flags);
  }
  ++Imports().high_contrast_queries;
  auto* high_contrast = static_cast<HIGHCONTRASTW*>(param);
  // The null test comes before cbSize is read through the pointer.
  if (Imports().fail_high_contrast_query || high_contrast == nullptr ||
      uint_param != sizeof(HIGHCONTRASTW) || high_contrast->cbSize != sizeof(HIGHCONTRASTW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // HCF_AVAILABLE is set even with the theme off, so a caller must test the HCF_HIGHCONTRASTON bit
  // rather than for nonzero flags.
  high_contrast->dwFlags = HCF_AVAILABLE | (Imports().high_contrast ? HCF_HIGHCONTRASTON : 0);
  high_contrast->lpszDefaultScheme = nullptr;
  return TRUE;
}

HWND WINAPI FakeCreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style,
                                int x, int y, int width, int height, HWND parent, HMENU menu,
                                HINSTANCE instance, LPVOID param) {
  // Recorded before the failure switch is looked at, so a failed attempt is in the log too.
  Imports().creations.push_back({ex_style, TextOrAtom(class_name), TextOrAtom(title), style, x, y,
                                 width, height, parent, menu, instance, param});
  if (Imports().fail_create_window) {
    return nullptr;
  }
  static const auto real = RealUser32<decltype(&CreateWindowExW)>("CreateWindowExW");
  return real(ex_style, class_name, title, style, x, y, width, height, parent, menu, instance,
              param);
}

ATOM WINAPI FakeRegisterClassW(const WNDCLASSW* window_class) {
  // The copied structure still holds the caller's pointers; the class name is therefore kept as
  // text of its own.
  Imports().registrations.push_back({*window_class, TextOrAtom(window_class->lpszClassName)});
  static const auto real = RealUser32<decltype(&RegisterClassW)>("RegisterClassW");
  return real(window_class);
}

LRESULT WINAPI FakeDefWindowProcW(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Logged before forwarding, because default processing can send further messages at once; their
  // events then follow this one.
  Imports().events.push_back({Seen::kDefWindowProc, window, message});
  static const auto real = RealUser32<decltype(&DefWindowProcW)>("DefWindowProcW");
  return real(window, message, wparam, lparam);
}

void WINAPI FakePostQuitMessage(int exit_code) {
  Imports().events.push_back({Seen::kQuitPosted, nullptr, 0});
  Imports().quit_codes.push_back(exit_code);
  // Forwarding leaves a real quit message pending on the thread, which DrainQuitMessages has to
  // remove.
  static const auto real = RealUser32<decltype(&PostQuitMessage)>("PostQuitMessage");
  real(exit_code);
}

}  // namespace
}  // namespace quorva_testing

// MinGW's dwmapi.h declares this without dllimport, so the window code calls
// the import library's stub rather than through __imp_; defining the function
// here keeps that stub out. Under Wine the attribute changes nothing visible,
// so it is only recorded, and refused where the test says so.
extern "C" HRESULT WINAPI DwmSetWindowAttribute(HWND window, DWORD attribute, LPCVOID data,
                                                DWORD size) {
  // Stays -1, neither TRUE nor FALSE, when the data is null or not the size of a BOOL.
  BOOL value = -1;
  if (data != nullptr && size == sizeof(BOOL)) {
    value = *static_cast<const BOOL*>(data);
  }
  using quorva_testing::Imports;
  Imports().events.push_back({quorva_testing::Seen::kFrameAttribute, window, 0});
  // Refused calls are recorded as well: with 20 refused, the log shows 20 and then the retry with
  // 19.
  Imports().frame_attributes.push_back({window, attribute, size, value});
  const std::vector<DWORD>& refused = Imports().refused_frame_attributes;
  return std::find(refused.begin(), refused.end(), attribute) == refused.end() ? S_OK
                                                                               : E_INVALIDARG;
}

// The window code's calls to these imports land in the fakes above.
extern "C" {
// Calls to a dllimport function go through a pointer with this name. Defining it here, unmangled,
// gives the linker the fake's address instead of the import library's entry.
decltype(&quorva_testing::FakeGetDpiForMonitor) __imp_FlutterDesktopGetDpiForMonitor =
    &quorva_testing::FakeGetDpiForMonitor;
decltype(&quorva_testing::FakeMonitorFromPoint) __imp_MonitorFromPoint =
    &quorva_testing::FakeMonitorFromPoint;
decltype(&quorva_testing::FakeGetMonitorInfoW) __imp_GetMonitorInfoW =
    &quorva_testing::FakeGetMonitorInfoW;
decltype(&quorva_testing::FakeSystemParametersInfoW) __imp_SystemParametersInfoW =
    &quorva_testing::FakeSystemParametersInfoW;
decltype(&quorva_testing::FakeCreateWindowExW) __imp_CreateWindowExW =
    &quorva_testing::FakeCreateWindowExW;
decltype(&quorva_testing::FakeRegisterClassW) __imp_RegisterClassW =
    &quorva_testing::FakeRegisterClassW;
decltype(&quorva_testing::FakeDefWindowProcW) __imp_DefWindowProcW =
    &quorva_testing::FakeDefWindowProcW;
decltype(&quorva_testing::FakePostQuitMessage) __imp_PostQuitMessage =
    &quorva_testing::FakePostQuitMessage;
}

namespace quorva_testing {

ImportLog& Imports() {
  static ImportLog log;
  return log;
}

// A null window matches every window. Quit events carry a null window, so they are found only that
// way.
std::vector<Event> ImportLog::Of(Seen what, HWND window) const {
  std::vector<Event> selected;
  for (const Event& event : events) {
    if (event.what == what && (window == nullptr || event.window == window)) {
      selected.push_back(event);
    }
  }
  return selected;
}

LRESULT RecordingWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  handled.push_back(message);
  // Logged before the base handler runs, so a default-processing event for the same message comes
  // after it.
  Imports().events.push_back({Seen::kHandleMessage, window, message});
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

bool RecordingWindow::OnWindowCreated() {
  ++created_hooks;
  Imports().events.push_back({Seen::kWindowCreatedHook, native_window(), 0});
  // CreateNativeWindow returns this, so setting created_result to false makes it report failure
  // although the window exists.
  return created_result;
}

// CreateNativeWindow starts by calling DestroyNativeWindow, so even a first creation counts once
// here. The base destructor's call does not arrive, as the derived part is gone by then.
void RecordingWindow::OnWindowDestroyed() {
  ++destroyed_hooks;
  Imports().events.push_back({Seen::kWindowDestroyedHook, native_window(), 0});
}

void WindowTest::SetUp() {
  // Draining comes first because dispatched messages can add events; the fresh log then discards
  // them and resets the switches to their defaults.
  DrainQuitMessages();
  Imports() = ImportLog();
}

void WindowTest::TearDown() {
  DrainQuitMessages();
  Imports() = ImportLog();
}

bool WindowTest::WindowClassRegistered() {
  WNDCLASSW window_class = {};
  // The name must match the class name that win32_window.cpp registers.
  return GetClassInfoW(GetModuleHandleW(nullptr), L"FLUTTER_RUNNER_WIN32_WINDOW", &window_class) !=
         FALSE;
}

std::vector<int> WindowTest::DrainQuitMessages() {
  std::vector<int> quit_codes;
  MSG message;
  // PeekMessageW returns at once when nothing is pending, so the loop ends on an empty queue, and
  // a quit message does not stop it early.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit_codes.push_back(static_cast<int>(message.wParam));
    } else {
      DispatchMessageW(&message);
    }
  }
  return quit_codes;
}

}  // namespace quorva_testing
