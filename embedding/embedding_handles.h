// Owners for the embedding's engine and view controller handles.
//
//   UniqueEngineHandle engine(FlutterDesktopEngineCreate(&properties));
//   // The embedding takes the engine over, so ownership goes with it:
//   UniqueViewControllerHandle controller(
//       FlutterDesktopViewControllerCreate(width, height, engine.release()));

#ifndef EMBEDDING_EMBEDDING_HANDLES_H_
#define EMBEDDING_EMBEDDING_HANDLES_H_

#include "base/unique_resource.h"
#include "embedding/flutter_desktop_embedding.h"

namespace quorva {

// An engine not (yet) taken over by a view controller.
struct EngineHandleTraits {
  using Handle = FlutterDesktopEngineRef;
  static bool IsValid(Handle engine) { return engine != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle engine) { FlutterDesktopEngineDestroy(engine); }
};
using UniqueEngineHandle = UniqueResource<EngineHandleTraits>;

// A view controller; destroying it ends its view and the engine it took over.
struct ViewControllerHandleTraits {
  using Handle = FlutterDesktopViewControllerRef;
  static bool IsValid(Handle controller) { return controller != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle controller) { FlutterDesktopViewControllerDestroy(controller); }
};
using UniqueViewControllerHandle = UniqueResource<ViewControllerHandleTraits>;

}  // namespace quorva

#endif  // EMBEDDING_EMBEDDING_HANDLES_H_
