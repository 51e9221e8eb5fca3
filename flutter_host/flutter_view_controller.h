// A Flutter view of a given size with the engine running in it.

#ifndef FLUTTER_HOST_FLUTTER_VIEW_CONTROLLER_H_
#define FLUTTER_HOST_FLUTTER_VIEW_CONTROLLER_H_

#include <memory>
#include <optional>

#include "embedding/embedding_handles.h"
#include "embedding/flutter_desktop_embedding.h"
#include "flutter_host/dart_bundle.h"
#include "flutter_host/flutter_engine.h"
#include "flutter_host/flutter_view.h"

namespace flutter {

class FlutterViewController {
 public:
  // Creates an engine from |bundle| and a view of |width| by |height|
  // physical pixels that runs it. When the embedding refuses the view, the
  // line "Failed to create view controller." goes to standard error and
  // view() and controller() are null. engine() is never null: the engine
  // object exists even when the embedding refused the engine itself (its
  // engine() handle is null then). |bundle| must outlive this object.
  FlutterViewController(int width, int height, const quorva::DartBundle& bundle);

  // Ends the view and the engine, then releases the view and engine objects.
  ~FlutterViewController();

  FlutterViewController(const FlutterViewController&) = delete;
  FlutterViewController& operator=(const FlutterViewController&) = delete;

  FlutterEngine* engine() const { return engine_.get(); }
  FlutterView* view() const { return view_.get(); }

  // Null when the embedding refused the view.
  FlutterDesktopViewControllerRef controller() const { return controller_.get(); }

  // Asks for a new frame soon.
  void ForceRedraw();

  // Offers a message of the top-level window to the embedding: the result
  // when the embedding consumed it, nothing otherwise.
  std::optional<LRESULT> HandleTopLevelWindowProc(HWND window, UINT message, WPARAM wparam,
                                                  LPARAM lparam);

 private:
  std::unique_ptr<FlutterEngine> engine_;
  quorva::UniqueViewControllerHandle controller_;
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter

#endif  // FLUTTER_HOST_FLUTTER_VIEW_CONTROLLER_H_
