// The Flutter view: the embedding's child window that shows the engine's
// frames.

#ifndef FLUTTER_HOST_FLUTTER_VIEW_H_
#define FLUTTER_HOST_FLUTTER_VIEW_H_

#include "embedding/flutter_desktop_embedding.h"

namespace flutter {

class FlutterView {
 public:
  // |view| belongs to the view controller it came from.
  explicit FlutterView(FlutterDesktopViewRef view) : view_(view) {}

  FlutterView(const FlutterView&) = delete;
  FlutterView& operator=(const FlutterView&) = delete;

  // The view's child window.
  HWND GetNativeWindow() const { return FlutterDesktopViewGetHWND(view_); }

 private:
  FlutterDesktopViewRef view_;
};

}  // namespace flutter

#endif  // FLUTTER_HOST_FLUTTER_VIEW_H_
