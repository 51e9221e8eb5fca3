#include "flutter_host/flutter_window.h"

#include <optional>

#include "channel_codec/standard_method_codec.h"
#include "flutter_host/plugin_registrant.h"

namespace quorva {

FlutterWindow::FlutterWindow(const DartBundle& bundle) : bundle_(bundle) {}

FlutterWindow::~FlutterWindow() {
  update_channel_.reset();
  view_controller_.reset();
}

bool FlutterWindow::OnWindowCreated() {
  if (!Win32Window::OnWindowCreated()) {
    return false;
  }

  const RECT frame = GetClientBounds();
  view_controller_ = std::make_unique<flutter::FlutterViewController>(
      frame.right - frame.left, frame.bottom - frame.top, bundle_);
  if (!view_controller_->view()) {
    return false;
  }

  flutter::FlutterEngine* engine = view_controller_->engine();
  RegisterAllPlugins(engine);

  const flutter::StandardMethodCodec& codec = flutter::StandardMethodCodec::GetInstance();
  update_channel_ =
      std::make_unique<quorva::UpdateChannel>(engine->messenger(), &codec, native_window());

  AttachContent(view_controller_->view()->GetNativeWindow());

  // The window stays hidden until there is something to show in it. The
  // engine object, and with it this callback, is gone before this window
  // object is.
  engine->SetNextFrameCallback([this]() { ShowNativeWindow(); });
  view_controller_->ForceRedraw();
  return true;
}

void FlutterWindow::OnWindowDestroyed() {
  if (view_controller_) {
    // The channel works through the engine's messenger, so it goes first.
    update_channel_.reset();
    view_controller_.reset();
  }
  Win32Window::OnWindowDestroyed();
}

LRESULT FlutterWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (view_controller_) {
    std::optional<LRESULT> result =
        view_controller_->HandleTopLevelWindowProc(window, message, wparam, lparam);
    if (result) {
      return *result;
    }
    if (message == WM_FONTCHANGE && view_controller_->controller() != nullptr) {
      view_controller_->engine()->ReloadSystemFonts();
    }
  }
  return Win32Window::HandleMessage(window, message, wparam, lparam);
}

}  // namespace quorva
