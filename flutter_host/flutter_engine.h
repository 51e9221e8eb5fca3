// The Flutter engine as the host holds it: created from a quorva::DartBundle, with
// its messenger, its plugin registrars and a one-shot next-frame callback.

#ifndef FLUTTER_HOST_FLUTTER_ENGINE_H_
#define FLUTTER_HOST_FLUTTER_ENGINE_H_

#include <functional>
#include <memory>
#include <string>

#include "channel/binary_messenger.h"
#include "channel/binary_messenger_impl.h"
#include "embedding/embedding_handles.h"
#include "embedding/flutter_desktop_embedding.h"
#include "flutter_host/dart_bundle.h"
#include "flutter_host/plugin_registry.h"

namespace flutter {

class FlutterEngine : public PluginRegistry {
 public:
  // Creates the engine (not yet running) from |bundle|. The bundle's texts
  // must outlive the engine. When the embedding refuses, engine() is null.
  explicit FlutterEngine(const quorva::DartBundle& bundle);

  // Destroys the engine only while this object still owns it, i.e. it was
  // never relinquished.
  ~FlutterEngine() override;

  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;

  // Null when there is no engine handle; the line "Cannot get plugin
  // registrar on an engine that isn't running; call Run first." goes to
  // standard error then.
  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;

  // The engine's messenger, for method channels. Lives as long as this object.
  BinaryMessenger* messenger() { return messenger_.get(); }

  // Makes the engine read the installed fonts again.
  void ReloadSystemFonts();

  // |callback| runs once, on the UI thread, after the next frame has been
  // drawn. It replaces a callback that has not run yet.
  void SetNextFrameCallback(std::function<void()> callback);

  // The engine handle, owned or not; null when the embedding refused it.
  FlutterDesktopEngineRef engine() const { return engine_; }

  // Hands ownership of the engine handle to the caller (a view controller
  // passes it to the embedding, which takes the engine over). The handle
  // stays usable for the calls above; empty when called a second time.
  [[nodiscard]] quorva::UniqueEngineHandle RelinquishEngine();

 private:
  static void OnNextFrame(void* user_data);

  // Borrowed for every call; owned_engine_ holds the same handle until it is
  // relinquished.
  FlutterDesktopEngineRef engine_ = nullptr;
  quorva::UniqueEngineHandle owned_engine_;
  std::unique_ptr<BinaryMessengerImpl> messenger_;
  std::function<void()> next_frame_callback_;
};

}  // namespace flutter

#endif  // FLUTTER_HOST_FLUTTER_ENGINE_H_
