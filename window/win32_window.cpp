#include "window/win32_window.h"

#include "embedding/flutter_desktop_embedding.h"
#include "window/system_theme.h"

namespace quorva {

namespace {

constexpr wchar_t kWindowClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// The executable's group icon.
constexpr int kAppIconResourceId = 101;

// Win32Window objects alive in the process (objects, not native windows).
int32_t live_window_count = 0;

struct WindowClassState {
  bool registered = false;
};

// Made on first use and kept for the life of the process.
WindowClassState& GetWindowClassState() {
  static WindowClassState* state = new WindowClassState();
  return *state;
}

// Lets the system scale the frame of |window| with the monitor's DPI. The
// function only exists on Windows 10 1607 and later, so it is looked up.
void EnableFrameDpiScaling(HWND window) {
  UniqueModule user32(LoadLibraryA("User32.dll"));
  if (!user32) {
    return;
  }
  using EnableNonClientDpiScalingFunction = BOOL(WINAPI*)(HWND);
  FARPROC address = GetProcAddress(user32.get(), "EnableNonClientDpiScaling");
  if (address == nullptr) {
    return;
  }
  auto enable_non_client_dpi_scaling =
      reinterpret_cast<EnableNonClientDpiScalingFunction>(reinterpret_cast<void (*)()>(address));
  enable_non_client_dpi_scaling(window);
}

}  // namespace

Win32Window::Win32Window() { ++live_window_count; }

Win32Window::~Win32Window() {
  --live_window_count;
  DestroyNativeWindow();
}

bool Win32Window::CreateNativeWindow(const std::wstring& title, const LogicalPoint& origin,
                                     const LogicalSize& size) {
  DestroyNativeWindow();
  EnsureWindowClass();

  // The monitor the window's corner will be on, found before scaling; its
  // DPI and work area are both in its physical pixels.
  const POINT target_point = {static_cast<LONG>(origin.x), static_cast<LONG>(origin.y)};
  HMONITOR monitor = MonitorFromPoint(target_point, MONITOR_DEFAULTTONEAREST);
  const UINT dpi = FlutterDesktopGetDpiForMonitor(monitor);
  MONITORINFO monitor_info = {};
  monitor_info.cbSize = sizeof(monitor_info);
  WindowBounds bounds = ScaleToDpi(dpi, origin, size);
  if (GetMonitorInfoW(monitor, &monitor_info)) {
    const RECT& work = monitor_info.rcWork;
    bounds = FitWindowToWorkArea({work.left, work.top, work.right, work.bottom}, dpi, origin, size);
  }

  // WindowProcedure records this object in the window during WM_NCCREATE.
  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, bounds.x,
                                bounds.y, bounds.width, bounds.height, nullptr, nullptr,
                                GetModuleHandleW(nullptr), this);
  if (window == nullptr) {
    return false;
  }

  ApplySystemTheme(window);
  return OnWindowCreated();
}

bool Win32Window::ShowNativeWindow() {
  return ShowWindow(native_window_.get(), SW_SHOWNORMAL) != 0;
}

void Win32Window::DestroyNativeWindow() {
  OnWindowDestroyed();
  // The owner is empty before DestroyWindow runs, so the WM_DESTROY that
  // reaches HandleMessage during the call finds nothing left to destroy.
  native_window_.reset();
  if (live_window_count == 0) {
    DropWindowClass();
  }
}

void Win32Window::AttachContent(HWND content) {
  content_window_ = content;
  SetParent(content, native_window_.get());
  RECT frame = GetClientBounds();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  SetFocus(content_window_);
}

RECT Win32Window::GetClientBounds() const {
  // Stays empty when there is no window to ask.
  RECT bounds = {};
  GetClientRect(native_window_.get(), &bounds);
  return bounds;
}

void Win32Window::SetQuitWhenDestroyed(bool quit_when_destroyed) {
  quit_when_destroyed_ = quit_when_destroyed;
}

LRESULT Win32Window::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_DESTROY:
      // The system is destroying the window already: give it up rather than
      // destroy it a second time.
      static_cast<void>(native_window_.release());
      DestroyNativeWindow();
      if (quit_when_destroyed_) {
        PostQuitMessage(0);
      }
      return 0;

    case WM_SIZE: {
      // Minimised too: the content then shrinks to the empty client area.
      RECT frame = GetClientBounds();
      if (content_window_ != nullptr) {
        MoveWindow(content_window_, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, TRUE);
      }
      return 0;
    }

    case WM_ACTIVATE:
      if (content_window_ != nullptr) {
        SetFocus(content_window_);
      }
      return 0;

    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      if (suggested != nullptr) {
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      }
      return 0;
    }

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      ApplySystemTheme(window);
      return 0;
  }
  // The message's own window: after WM_DESTROY native_window_ is already
  // empty, but WM_NCDESTROY still needs its default processing.
  return DefWindowProcW(window, message, wparam, lparam);
}

bool Win32Window::OnWindowCreated() { return true; }

void Win32Window::OnWindowDestroyed() {}

LRESULT CALLBACK Win32Window::WindowProcedure(HWND window, UINT message, WPARAM wparam,
                                              LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create_params = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* that = static_cast<Win32Window*>(create_params->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
    EnableFrameDpiScaling(window);
    if (that != nullptr) {
      that->native_window_.reset(window);
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  // Null for the messages that come before WM_NCCREATE.
  auto* that = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (that != nullptr) {
    return that->HandleMessage(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

void Win32Window::EnsureWindowClass() {
  WindowClassState& state = GetWindowClassState();
  if (state.registered) {
    return;
  }
  WNDCLASSW window_class = {};
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(kAppIconResourceId));
  window_class.style = CS_HREDRAW | CS_VREDRAW;
  window_class.lpfnWndProc = WindowProcedure;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = 0;
  window_class.hbrBackground = nullptr;
  window_class.lpszMenuName = nullptr;
  window_class.lpszClassName = kWindowClassName;
  // A failed registration shows as a failed CreateWindowExW.
  RegisterClassW(&window_class);
  state.registered = true;
}

void Win32Window::DropWindowClass() {
  WindowClassState& state = GetWindowClassState();
  // Fails while a window of the class still exists; the last DestroyNativeWindow
  // tries again once it has gone.
  UnregisterClassW(kWindowClassName, nullptr);
  state.registered = false;
}

}  // namespace quorva
