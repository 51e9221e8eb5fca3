/*
 * Builds an engine object, hands its engine handle to the embedding together with a size, and
 * wraps the view that comes back. After a refusal controller_ and view_ stay null, so the later
 * calls test controller_ first and do nothing without it.
 */
#include "flutter_host/flutter_view_controller.h"

#include <memory>

#include "base/logging.h"

namespace flutter {

FlutterViewController::FlutterViewController(int width, int height,
                                             const quorva::DartBundle& bundle)
    : engine_(std::make_unique<FlutterEngine>(bundle)) {
  // The embedding takes the engine over and runs it, whether or not it
  // makes a view controller.
  quorva::UniqueEngineHandle engine_handle = engine_->RelinquishEngine();
  controller_.reset(FlutterDesktopViewControllerCreate(width, height, engine_handle.release()));
  if (!controller_) {
    quorva::LogLine("Failed to create view controller.");
    return;
  }
  view_ = std::make_unique<FlutterView>(FlutterDesktopViewControllerGetView(controller_.get()));
}

FlutterViewController::~FlutterViewController() {
  // The controller goes first because the embedding ends the view and the engine with it, and
  // until then the engine may still use the messenger and the next-frame callback that live in
  // engine_.
  controller_.reset();
  view_.reset();
  engine_.reset();
}

void FlutterViewController::ForceRedraw() {
  if (controller_) {
    FlutterDesktopViewControllerForceRedraw(controller_.get());
  }
}

std::optional<LRESULT> FlutterViewController::HandleTopLevelWindowProc(HWND window, UINT message,
                                                                       WPARAM wparam,
                                                                       LPARAM lparam) {
  if (!controller_) {
    return std::nullopt;
  }
  LRESULT result = 0;
  if (FlutterDesktopViewControllerHandleTopLevelWindowProc(controller_.get(), window, message,
                                                           wparam, lparam, &result)) {
    return result;
  }
  return std::nullopt;
}

}  // namespace flutter
