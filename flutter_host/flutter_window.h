// The application's top-level window: hosts the Flutter engine and view,
// the plugins and the update channel, and shows itself once the engine has
// drawn its first frame.

#ifndef FLUTTER_HOST_FLUTTER_WINDOW_H_
#define FLUTTER_HOST_FLUTTER_WINDOW_H_

#include <windows.h>

#include <memory>

#include "flutter_host/dart_bundle.h"
#include "flutter_host/flutter_view_controller.h"
#include "update_channel/update_channel.h"
#include "window/win32_window.h"

namespace quorva {

class FlutterWindow : public Win32Window {
 public:
  // Keeps its own copy of |bundle|, which outlives the engine.
  explicit FlutterWindow(const DartBundle& bundle);

  // Releases the update channel, then the view controller (ending the
  // engine), then the bundle; the base then destroys a native window that
  // still exists.
  ~FlutterWindow() override;

 protected:
  // Creates the engine and view, registers the plugins, opens the update
  // channel and places the view in the client area. False when there is no
  // view; the window is then never shown.
  bool OnWindowCreated() override;

  // Releases the update channel, then the view controller. Safe before
  // creation and when called again.
  void OnWindowDestroyed() override;

  // Offers each message to the embedding first; what it does not consume
  // goes on to the base. Font changes are passed to the engine too.
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;

 private:
  DartBundle bundle_;
  std::unique_ptr<flutter::FlutterViewController> view_controller_;
  std::unique_ptr<quorva::UpdateChannel> update_channel_;
};

}  // namespace quorva

#endif  // FLUTTER_HOST_FLUTTER_WINDOW_H_
