/*
 * Plays an engine on two windows: a hidden helper window that receives frame, script and timer
 * messages, and a view window that shows the latest bitmap. Requests for a frame are posted to the
 * helper, merged while one is pending and held to one per interval; the frame is painted off
 * screen and copied to the view on WM_PAINT. After a frame is drawn, a waiting host callback fires
 * once, and the first frame also starts the script, which runs one command per message so the
 * host's loop keeps turning. Nothing is drawn before Run has made both windows. End closes them
 * before it lets the messenger go, and puts off freeing the engine while one of its message
 * handlers is on the stack.
 */
#include "stand_ins/flutter_windows/engine.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <set>

#include "base/process_times.h"
#include "base/utf_conversion.h"
#include "stand_ins/flutter_windows/report_log.h"
#include "stand_ins/flutter_windows/script_command.h"
#include "stand_ins/flutter_windows/status_page.h"

namespace stand_in {
namespace {

constexpr wchar_t kHelperClass[] = L"FLUTTER_STAND_IN_ENGINE";
constexpr wchar_t kViewClass[] = L"FLUTTER_STAND_IN_VIEW";
// Both ids lie in the WM_APP range that Windows leaves to programs, so no system message can be
// taken for them. Run also hands the frame message to the messenger as its change notification.
constexpr UINT kFrameMessage = WM_APP + 1;
constexpr UINT kScriptMessage = WM_APP + 2;
// Both timers belong to the helper window, so the ids must differ: setting a timer with an id
// already in use replaces it. `sleep` and `await` can share one id because the script waits on one
// command at a time.
constexpr UINT_PTR kSleepTimer = 1;
constexpr UINT_PTR kFrameTimer = 2;
// Frames are drawn at most this often, as an engine draws at the display's
// refresh rate (60 Hz) however many changes ask for one.
constexpr std::chrono::milliseconds kFrameInterval{16};
// How often a script's `await` looks for its file.
constexpr UINT kAwaitPollMilliseconds = 10;

// Asks for the module that contains this function's own address, which gives the library's
// instance and not the host program's. The reference count stays unchanged, so there is nothing to
// free afterwards.
HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

// Asks for the size first, then for the text. The first call counts the terminator and the second
// does not: for "abc" needed is 4, length is 3, and the resize drops the extra character. An unset
// variable gives an empty string, and so does one that grew between the two calls.
std::wstring EnvironmentVariable(const wchar_t* name) {
  const DWORD needed = GetEnvironmentVariableW(name, nullptr, 0);
  if (needed == 0) return std::wstring();
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, &value[0], needed);
  if (length >= needed) return std::wstring();
  value.resize(length);
  return value;
}

std::wstring WindowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  if (length <= 0) return std::wstring();
  // One character more than the text, since GetWindowTextW writes a terminator too. The reported
  // length is only an upper bound, so the string is cut to what was really copied.
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  const int copied = GetWindowTextW(window, &text[0], length + 1);
  text.resize(static_cast<size_t>(std::max(copied, 0)));
  return text;
}

std::wstring ClassName(HWND window) {
  // A class name has at most 256 characters; one more holds the terminator.
  wchar_t name[257] = {};
  const int length = GetClassNameW(window, name, 257);
  return std::wstring(name, static_cast<size_t>(std::max(length, 0)));
}

std::wstring ProgramName() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring name(path, length);
  // Cuts the folder, then the extension: "C:\apps\demo.exe" becomes "demo". A dot at position 0 is
  // not taken as the start of an extension, so ".demo" stays whole.
  const size_t slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) name.erase(dot);
  return name;
}

// Reads a whole file; false when it cannot be read.
bool ReadWholeFile(const std::wstring& path, std::string* contents) {
  // Sharing for writing lets the file be opened while another program still has it open to write.
  const quorva::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  contents->clear();
  char buffer[4096];
  DWORD read = 0;
  bool ok = true;
  // A successful read of zero bytes marks the end of the file. When a read fails midway, the
  // contents hold what came before it and the result is false.
  while (true) {
    if (!ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr)) {
      ok = false;
      break;
    }
    if (read == 0) break;
    contents->append(buffer, read);
  }
  return ok;
}

std::vector<int64_t> RectValues(const RECT& rect) {
  return {rect.left, rect.top, rect.right, rect.bottom};
}

// Window classes are registered once per process, however many engines run. The procedures of the
// first call stay in use; they are static functions that find their engine through the window.
void RegisterWindowClasses(WNDPROC helper_procedure, WNDPROC view_procedure) {
  static std::once_flag once;
  std::call_once(once, [&] {
    WNDCLASSEXW helper{};
    helper.cbSize = sizeof(helper);
    helper.lpfnWndProc = helper_procedure;
    helper.hInstance = ThisModule();
    helper.lpszClassName = kHelperClass;
    RegisterClassExW(&helper);

    WNDCLASSEXW view{};
    view.cbSize = sizeof(view);
    view.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    view.lpfnWndProc = view_procedure;
    view.hInstance = ThisModule();
    view.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    view.lpszClassName = kViewClass;
    RegisterClassExW(&view);
  });
}

// Guards the set below. Engines add and remove themselves under it, and IsLive looks under it.
std::mutex& LiveEnginesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Holds addresses only and owns nothing. An engine is in the set from the end of its constructor
// until its destructor runs.
std::set<const FlutterDesktopEngine*>& LiveEngines() {
  static std::set<const FlutterDesktopEngine*> engines;
  return engines;
}

}  // namespace

OffscreenFrame::~OffscreenFrame() { Release(); }

// GDI does not delete a bitmap that is still selected into a device context, so the context's own
// bitmap goes back first, then the context is deleted, then the bitmap. Also called on a
// half-built frame, where old_bitmap_ is still null and the first step is skipped.
void OffscreenFrame::Release() {
  if (dc_ && old_bitmap_ != nullptr) SelectObject(dc_.get(), old_bitmap_);
  dc_.reset();
  bitmap_.reset();
  old_bitmap_ = nullptr;
  width_ = 0;
  height_ = 0;
}

// Keeps the bitmap when the size is unchanged; otherwise the old picture is dropped and the caller
// must paint the new one. After false the frame is empty, with a null context and size 0 by 0,
// which WM_PAINT relies on to fill the whole view with the background.
bool OffscreenFrame::Resize(int width, int height) {
  if (dc_ && width == width_ && height == height_) return true;
  Release();
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  bitmap_.reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
  dc_.reset(CreateCompatibleDC(nullptr));
  if (!bitmap_ || !dc_) {
    Release();
    return false;
  }
  // SelectObject returns the bitmap the context was created with, which Release must put back.
  old_bitmap_ = SelectObject(dc_.get(), bitmap_.get());
  width_ = width;
  height_ = height;
  return true;
}

StandInSettings StandInSettings::FromEnvironment() {
  StandInSettings settings;
  settings.fail = quorva::WideToUtf8Lossy(EnvironmentVariable(L"STAND_IN_EMBEDDING_FAIL"));
  settings.script_path = EnvironmentVariable(L"STAND_IN_EMBEDDING_SCRIPT");
  settings.consumed_messages = ParseMessageIdList(
      quorva::WideToUtf8Lossy(EnvironmentVariable(L"STAND_IN_EMBEDDING_CONSUME")));
  // Read as a decimal number: "250" waits 250 ms, and a value that does not start with a number
  // gives 0, no delay.
  settings.start_delay_ms = static_cast<DWORD>(
      std::wcstoul(EnvironmentVariable(L"STAND_IN_EMBEDDING_START_DELAY_MS").c_str(), nullptr, 10));
  return settings;
}

// Works in two calls like EnvironmentVariable: the size with the terminator first, then the length
// without it. A folder that changed to a longer one in between gives an empty string.
std::wstring CurrentDirectory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring folder(needed, L'\0');
  const DWORD length = GetCurrentDirectoryW(needed, &folder[0]);
  if (length >= needed) return std::wstring();
  folder.resize(length);
  return folder;
}

UINT MonitorDpi(HMONITOR monitor) {
  using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // Looked up once, on the first call, and then kept. The library is never unloaded, so the
  // pointer stays valid for the rest of the process. Where the library or the function is not
  // there, it is null and the screen's DPI is used.
  static const GetDpiForMonitorFunction get_dpi_for_monitor = [] {
    // Only from the system directory, never from the program's or the
    // working directory.
    const HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shcore == nullptr) return GetDpiForMonitorFunction(nullptr);
    return reinterpret_cast<GetDpiForMonitorFunction>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
  }();
  if (get_dpi_for_monitor != nullptr && monitor != nullptr) {
    UINT dpi_x = 0;
    UINT dpi_y = 0;
    constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI
    if (SUCCEEDED(get_dpi_for_monitor(monitor, kEffectiveDpi, &dpi_x, &dpi_y)) && dpi_x > 0) {
      return dpi_x;
    }
  }
  // A null window means the whole screen. When no context can be had, or it reports nothing
  // useful, the answer is 96, the Windows default for 100% scaling, so callers never get 0.
  const quorva::UniqueWindowDc screen({nullptr, GetDC(nullptr)});
  const int dpi = screen ? GetDeviceCaps(screen.get().dc, LOGPIXELSX) : 0;
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

}  // namespace stand_in

using stand_in::JsonFields;
using stand_in::Report;

FlutterDesktopEngine::FlutterDesktopEngine(const FlutterDesktopEngineProperties& properties,
                                           stand_in::StandInSettings settings)
    : settings_(std::move(settings)), messenger_(new FlutterDesktopMessenger()) {
  // Everything the properties point to is copied, so the host may free its strings once the
  // constructor returns. A null path leaves the member empty.
  if (properties.assets_path != nullptr) assets_path_ = properties.assets_path;
  if (properties.icu_data_path != nullptr) icu_data_path_ = properties.icu_data_path;
  if (properties.aot_library_path != nullptr) aot_library_path_ = properties.aot_library_path;
  if (properties.dart_entrypoint != nullptr) entrypoint_ = properties.dart_entrypoint;
  // A null argument array is remembered apart from an empty one, because the status page is told
  // which it was. With a null array the count is not used.
  arguments_null_ = properties.dart_entrypoint_argv == nullptr;
  if (!arguments_null_) {
    for (int i = 0; i < properties.dart_entrypoint_argc; ++i) {
      const char* argument = properties.dart_entrypoint_argv[i];
      // A null entry becomes an empty string and is not skipped, so the later arguments keep their
      // positions.
      arguments_.push_back(argument != nullptr ? argument : "");
    }
  }
  // Done last, so IsLive does not find the engine until its fields are filled in.
  std::lock_guard<std::mutex> guard(stand_in::LiveEnginesMutex());
  stand_in::LiveEngines().insert(this);
}

// Private, because only End and LeaveCall may free an engine.
FlutterDesktopEngine::~FlutterDesktopEngine() {
  std::lock_guard<std::mutex> guard(stand_in::LiveEnginesMutex());
  stand_in::LiveEngines().erase(this);
}

// Compares the address and never reads through it, so it can be asked about an engine that has
// already been freed.
bool FlutterDesktopEngine::IsLive(const FlutterDesktopEngine* engine) {
  std::lock_guard<std::mutex> guard(stand_in::LiveEnginesMutex());
  return engine != nullptr && stand_in::LiveEngines().count(engine) > 0;
}

// The first request for a name creates the registrar; later ones return the same pointer, which
// stays valid until the engine is freed. Each request is reported. The order is kept in a list of
// its own because the map sorts by name and the status page lists plugins as they were first asked
// for.
FlutterDesktopPluginRegistrar* FlutterDesktopEngine::GetRegistrar(const std::string& name) {
  Report("registrar", JsonFields().Add("name", name));
  auto& registrar = registrars_[name];
  if (!registrar) {
    registrar.reset(new FlutterDesktopPluginRegistrar{this, name});
    registrar_order_.push_back(name);
    RequestFrame();
  }
  return registrar.get();
}

// Replaces a callback that is still waiting. It is called at most once, by the next DrawFrame, and
// setting it does not ask for a frame.
void FlutterDesktopEngine::SetNextFrameCallback(FlutterDesktopVoidCallback callback,
                                                void* user_data) {
  next_frame_callback_ = callback;
  next_frame_user_data_ = user_data;
}

void FlutterDesktopEngine::ReloadSystemFonts() {
  Report("reload_fonts");
  ++fonts_reloaded_;
  RequestFrame();
}

// Posts one message however many changes ask, until HandleHelperMessage clears the flag. Does
// nothing before Run or after End. If the post fails the flag stays false, so the next request
// tries again.
void FlutterDesktopEngine::RequestFrame() {
  if (ended_ || helper_.get() == nullptr || frame_requested_) return;
  frame_requested_ = PostMessageW(helper_.get(), stand_in::kFrameMessage, 0, 0) != FALSE;
}

bool FlutterDesktopEngine::Consumes(UINT message) const {
  const auto& ids = settings_.consumed_messages;
  return std::find(ids.begin(), ids.end(), message) != ids.end();
}

bool FlutterDesktopEngine::Run(int width, int height) {
  stand_in::RegisterWindowClasses(&HelperProcedure, &ViewProcedure);
  // The view is a child window from the start; until the host places it in
  // its own window it lives in this hidden one.
  helper_ = quorva::UniqueWindow(CreateWindowExW(
      WS_EX_TOOLWINDOW, stand_in::kHelperClass, L"", WS_POPUP, 0, 0, std::max(width, 1),
      std::max(height, 1), nullptr, nullptr, stand_in::ThisModule(), this));
  // The helper must exist first, as it is the view's parent. The engine goes along as the creation
  // parameter, which RouteMessage stores in the window.
  if (helper_.get() == nullptr) return false;
  view_ = quorva::UniqueWindow(CreateWindowExW(
      0, stand_in::kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0,
      std::max(width, 0), std::max(height, 0), helper_.get(), nullptr, stand_in::ThisModule(),
      this));
  if (view_.get() == nullptr) {
    // Without a helper window RequestFrame does nothing, so a failed engine stays idle. It is
    // marked as taken over only when both windows exist.
    helper_.reset();
    return false;
  }
  taken_over_ = true;
  messenger_->NotifyOnChange(helper_.get(), stand_in::kFrameMessage);
  RequestFrame();
  return true;
}

void FlutterDesktopEngine::End() {
  if (ended_) return;
  // Set before the windows go: destroying them sends messages at once, and RouteMessage gives
  // those the default handling instead of an engine half torn down.
  ended_ = true;
  next_frame_callback_ = nullptr;
  next_frame_user_data_ = nullptr;
  // Stopped before the helper is destroyed, so the messenger no longer has that window as its
  // target.
  messenger_->NotifyOnChange(nullptr, 0);
  // The view goes first: once the host has placed it in its window it is no
  // longer destroyed with the hidden one.
  view_.reset();
  helper_.reset();
  messenger_->Shutdown();
  Report("engine_destroy");
  // Gives up the engine's own reference only; the host may hold others, taken with AddRef.
  messenger_->Release();
  messenger_ = nullptr;
  // Above zero, a handler of this engine is still running. When the host destroys the view
  // controller inside its next-frame callback, for example, End runs at depth 1 and LeaveCall
  // frees the engine after DrawFrame has returned.
  if (call_depth_ > 0) {
    free_when_done_ = true;
  } else {
    delete this;
  }
}

// Handlers can nest, as when drawing makes Windows send another message; only the outermost call
// frees the engine. No member may be used after this returns.
void FlutterDesktopEngine::LeaveCall() {
  if (--call_depth_ == 0 && free_when_done_) delete this;
}

LRESULT CALLBACK FlutterDesktopEngine::HelperProcedure(HWND window, UINT message, WPARAM wparam,
                                                       LPARAM lparam) {
  return RouteMessage(&FlutterDesktopEngine::HandleHelperMessage, window, message, wparam, lparam);
}

LRESULT CALLBACK FlutterDesktopEngine::ViewProcedure(HWND window, UINT message, WPARAM wparam,
                                                     LPARAM lparam) {
  return RouteMessage(&FlutterDesktopEngine::HandleViewMessage, window, message, wparam, lparam);
}

LRESULT FlutterDesktopEngine::RouteMessage(MessageHandler handler, HWND window, UINT message,
                                           WPARAM wparam, LPARAM lparam) {
  // The first message that carries the creation parameter. Until it arrives, and after
  // WM_NCDESTROY, the stored pointer is null and messages get the default handling.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* engine = reinterpret_cast<FlutterDesktopEngine*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Cleared only after the pointer was read, so WM_NCDESTROY itself still reaches the handler,
  // which lets the view's handle go.
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (engine == nullptr || engine->ended_) return DefWindowProcW(window, message, wparam, lparam);
  engine->EnterCall();
  // Kept in a local because LeaveCall may free the engine.
  const LRESULT result = (engine->*handler)(window, message, wparam, lparam);
  engine->LeaveCall();
  return result;
}

LRESULT FlutterDesktopEngine::HandleHelperMessage(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam) {
  switch (message) {
    case stand_in::kFrameMessage:
      // Cleared before drawing, so a change made while the frame is drawn posts a request of its
      // own and is not lost.
      frame_requested_ = false;
      DrawFrameWhenDue();
      return 0;
    case stand_in::kScriptMessage:
      RunScript();
      return 0;
    case WM_TIMER:
      if (wparam == stand_in::kFrameTimer) {
        // Windows timers repeat until they are killed, and this one is meant to fire once.
        KillTimer(window, stand_in::kFrameTimer);
        frame_due_later_ = false;
        DrawFrame();
        return 0;
      }
      if (wparam == stand_in::kSleepTimer) {
        KillTimer(window, stand_in::kSleepTimer);
        // Goes on after a `sleep`, or tries an `await` line again, since that command stepped back
        // before it returned.
        RunScript();
        return 0;
      }
      break;
    case WM_CLOSE:
      return 0;  // closed only with the engine
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT FlutterDesktopEngine::HandleViewMessage(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // every pixel comes from the frame
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      // Null until the first frame is painted and whenever the view had no area. The width is then
      // 0 and the strip below covers the whole client area.
      if (frame_.dc() != nullptr) {
        BitBlt(dc, 0, 0, frame_.width(), frame_.height(), frame_.dc(), 0, 0, SRCCOPY);
      }
      // Whatever the latest frame does not cover yet (the view just grew).
      const quorva::UniqueGdiObject background_brush(CreateSolidBrush(RGB(0xF3, 0xF5, 0xF8)));
      const auto background = static_cast<HBRUSH>(background_brush.get());
      // With a frame of 800 by 600 in a view of 1000 by 700, the right strip covers x 800 to 1000
      // at full height and the lower one x 0 to 800 from y 600 to 700, so the two never overlap.
      if (client.right > frame_.width()) {
        const RECT right{frame_.width(), 0, client.right, client.bottom};
        FillRect(dc, &right, background);
      }
      if (client.bottom > frame_.height()) {
        const RECT below{0, frame_.height(), std::min<LONG>(client.right, frame_.width()),
                         client.bottom};
        FillRect(dc, &below, background);
      }
      EndPaint(window, &paint);
      return 0;
    }
    case WM_SIZE:
    case WM_DPICHANGED_AFTERPARENT:
      // Both the size and the DPI are on the status page, so either change needs a new frame.
      // Until it comes, WM_PAINT shows the old one.
      RequestFrame();
      break;
    case WM_NCDESTROY:
      // Destroyed with the host's window before the engine ended.
      if (view_.get() == window) static_cast<void>(view_.release());
      break;
    case WM_MOUSEACTIVATE:
      // A click gives the view the keyboard focus; MA_ACTIVATE activates the window and still
      // delivers the click.
      SetFocus(window);
      return MA_ACTIVATE;
    case WM_GETDLGCODE:
      // Keeps a dialog-style message loop from taking Tab, the arrows and other keys for itself.
      return DLGC_WANTALLKEYS;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Until the host places the view in its own window this is the helper, which callers must tell
// apart from a host window.
HWND FlutterDesktopEngine::TopLevelWindow() const {
  return view_.get() != nullptr ? GetAncestor(view_.get(), GA_ROOT) : nullptr;
}

void FlutterDesktopEngine::DrawFrameWhenDue() {
  // A frame already due at the end of the interval shows this change too.
  if (frame_due_later_) return;
  const auto since_last = std::chrono::steady_clock::now() - last_frame_time_;
  if (frames_drawn_ > 0 && since_last < stand_in::kFrameInterval) {
    // Rounded up so that the timer is not set for less than what is left: 5.2 ms after the last
    // frame 10.8 ms remain, and the timer gets 11. The very first frame does not wait.
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(stand_in::kFrameInterval - since_last);
    frame_due_later_ =
        SetTimer(helper_.get(), stand_in::kFrameTimer,
                 static_cast<UINT>(std::max<int64_t>(wait.count(), 1)), nullptr) != 0;
    // When the timer could not be set, the frame is drawn at once rather than lost.
    if (frame_due_later_) return;
  }
  DrawFrame();
}

void FlutterDesktopEngine::DrawFrame() {
  if (ended_ || view_.get() == nullptr) return;
  // Taken before painting, so the interval runs from the start of one frame to the start of the
  // next.
  last_frame_time_ = std::chrono::steady_clock::now();
  const HWND view = view_.get();
  RECT client{};
  GetClientRect(view, &client);

  stand_in::StatusPage page;
  const HWND top_level = TopLevelWindow();
  // The helper has no title, so while the view is still inside it the program's name is shown.
  if (top_level != nullptr && top_level != helper_.get())
    page.application_name = stand_in::WindowText(top_level);
  if (page.application_name.empty()) page.application_name = stand_in::ProgramName();
  page.assets_path = assets_path_;
  page.icu_data_path = icu_data_path_;
  page.aot_library_path = aot_library_path_;
  page.entrypoint = quorva::Utf8ToWideLossy(entrypoint_);
  page.arguments_null = arguments_null_;
  for (const auto& argument : arguments_)
    page.arguments.push_back(quorva::Utf8ToWideLossy(argument));
  for (const auto& name : registrar_order_) {
    page.plugins.push_back(quorva::Utf8ToWideLossy(name));
  }
  page.traffic = messenger_->RecentTraffic();
  // Counted before use, so the first frame has number 1.
  page.frame_number = ++frames_drawn_;
  page.width = client.right;
  page.height = client.bottom;
  page.dpi = stand_in::MonitorDpi(MonitorFromWindow(view, MONITOR_DEFAULTTONEAREST));
  page.fonts_reloaded = fonts_reloaded_;
  // A view without area cannot be painted, but the frame still counts and the callback below still
  // runs.
  if (frame_.Resize(page.width, page.height)) {
    stand_in::PaintStatusPage(frame_.dc(), page);
    // GDI may hold drawing calls back in a batch; this finishes them before the bitmap is used.
    GdiFlush();
  }
  InvalidateRect(view, nullptr, FALSE);

  if (next_frame_callback_ != nullptr) {
    const FlutterDesktopVoidCallback callback = next_frame_callback_;
    void* const user_data = next_frame_user_data_;
    // Cleared before the call, so a callback set from inside the callback is kept for the next
    // frame.
    next_frame_callback_ = nullptr;
    next_frame_user_data_ = nullptr;
    const bool first = !first_frame_reported_;
    if (first) {
      first_frame_reported_ = true;
      // Reported before the callback and again as "shown" after it, so the log tells whether the
      // window became visible during the callback.
      ReportFirstFrame(top_level);
    }
    callback(user_data);
    if (first) Report("shown", JsonFields().Add("visible", IsWindowVisible(top_level) != FALSE));
    // The callback may have ended the engine. The object can still be read here because
    // RouteMessage holds it until the handler returns.
    if (ended_) return;
  }
  if (!script_started_) StartScript();
}

void FlutterDesktopEngine::ReportFirstFrame(HWND top_level) const {
  const HWND view = view_.get();
  RECT window_rect{};
  GetWindowRect(top_level, &window_rect);
  RECT client{};
  GetClientRect(top_level, &client);
  RECT view_rect{};
  GetWindowRect(view, &view_rect);
  // Treats the rectangle as two points and turns screen into client coordinates: a view that fills
  // an 800 by 600 client area gives 0, 0, 800, 600.
  MapWindowPoints(HWND_DESKTOP, top_level, reinterpret_cast<POINT*>(&view_rect), 2);
  // Both tests are needed, as GetParent returns the owner for a popup window.
  const bool is_child =
      (GetWindowLongPtrW(view, GWL_STYLE) & WS_CHILD) != 0 && GetParent(view) == top_level;
  Report("first_frame",
         JsonFields()
             .Add("title", quorva::WideToUtf8Lossy(stand_in::WindowText(top_level)))
             .Add("class", quorva::WideToUtf8Lossy(stand_in::ClassName(top_level)))
             .Add("visible", IsWindowVisible(top_level) != FALSE)
             .AddInts("window_rect", stand_in::RectValues(window_rect))
             .AddInts("client_size", {client.right - client.left, client.bottom - client.top})
             .Add("view_is_child", is_child)
             .AddInts("view_rect", stand_in::RectValues(view_rect))
             .Add("view_has_focus", GetFocus() == view)
             .Add("window", static_cast<int64_t>(reinterpret_cast<intptr_t>(top_level)))
             // With the id it names this process alone: Wine gives an ended
             // process's id out again at once.
             .Add("started",
                  static_cast<int64_t>(quorva::CreationTicksOf(GetCurrentProcess()).value_or(0)))
             .Add("pid", static_cast<int64_t>(GetCurrentProcessId())));
}

void FlutterDesktopEngine::StartScript() {
  // Set before the file is read, so a script that cannot be read is reported once and not on every
  // frame.
  script_started_ = true;
  if (settings_.script_path.empty()) return;
  std::string text;
  if (!stand_in::ReadWholeFile(settings_.script_path, &text)) {
    Report("script_error",
           JsonFields()
               .Add("line", int64_t{0})
               .Add("text", "cannot read " + quorva::WideToUtf8Lossy(settings_.script_path)));
    return;
  }
  script_lines_ = stand_in::SplitScriptLines(text);
  PostMessageW(helper_.get(), stand_in::kScriptMessage, 0, 0);
}

// Skipped and invalid lines are passed over in the loop; any other command ends the call. The
// script goes on through a posted message, or through a timer after `sleep` and an unmet `await`.
void FlutterDesktopEngine::RunScript() {
  using Kind = stand_in::ScriptCommand::Kind;
  while (!ended_ && script_next_ < script_lines_.size()) {
    // Moves on before the command runs. The index counts from 0, so reports add 1 to name the
    // line.
    const size_t index = script_next_++;
    const std::string& line = script_lines_[index];
    const stand_in::ScriptCommand command = stand_in::ParseScriptLine(line);
    const HWND top_level = TopLevelWindow();
    switch (command.kind) {
      case Kind::kSkip:
        continue;
      case Kind::kInvalid:
        Report("script_error",
               JsonFields().Add("line", static_cast<int64_t>(index + 1)).Add("text", line));
        continue;
      case Kind::kSend:
        // May run the host's handler, which can end the engine; hence the check of ended_ before
        // the next message is posted.
        messenger_->Deliver(command.channel, command.bytes);
        break;
      case Kind::kSpawn: {
        // CreateProcessW may write into the command line, so it needs a buffer of its own that can
        // be changed.
        std::wstring command_line = quorva::Utf8ToWideLossy(command.command_line);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process{};
        if (CreateProcessW(nullptr, &command_line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                           &startup, &process)) {
          // Not waited for: the child runs on its own.
          const quorva::UniqueHandle thread(process.hThread);
          const quorva::UniqueHandle child(process.hProcess);
          Report("spawn", JsonFields().Add("pid", static_cast<int64_t>(process.dwProcessId)));
        } else {
          Report("spawn",
                 JsonFields().AddNull("pid").Add("error", static_cast<int64_t>(GetLastError())));
        }
        break;
      }
      case Kind::kPost:
        if (top_level != nullptr) {
          // Posted and not sent, so the host handles it from its own message loop after this
          // command has returned.
          PostMessageW(top_level, command.message, static_cast<WPARAM>(command.wparam),
                       static_cast<LPARAM>(command.lparam));
        }
        break;
      case Kind::kSleep:
        SetTimer(helper_.get(), stand_in::kSleepTimer, std::max<UINT>(command.milliseconds, 1),
                 nullptr);
        // Returns without posting the script message; otherwise the next command would run before
        // the time is up.
        return;
      case Kind::kClose:
        if (top_level != nullptr) PostMessageW(top_level, WM_CLOSE, 0, 0);
        break;
      case Kind::kAwait:
        if (GetFileAttributesW(quorva::Utf8ToWideLossy(command.path).c_str()) ==
            INVALID_FILE_ATTRIBUTES) {
          // Not there yet: look again on a timer, the loop running meanwhile.
          --script_next_;
          SetTimer(helper_.get(), stand_in::kSleepTimer, stand_in::kAwaitPollMilliseconds, nullptr);
          return;
        }
        break;
    }
    // One command per turn of the message loop.
    if (!ended_) PostMessageW(helper_.get(), stand_in::kScriptMessage, 0, 0);
    return;
  }
}
