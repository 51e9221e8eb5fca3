#include "flutter_host/flutter_engine.h"

#include <utility>
#include <vector>

#include "base/logging.h"

namespace flutter {

FlutterEngine::FlutterEngine(const quorva::DartBundle& bundle) {
  // The record and the argument vector are needed only during the call; the
  // texts they point to belong to |bundle|.
  const std::vector<std::string>& arguments = bundle.entrypoint_arguments();
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments) {
    argv.push_back(argument.c_str());
  }

  FlutterDesktopEngineProperties properties = {};
  properties.assets_path = bundle.asset_directory().c_str();
  properties.icu_data_path = bundle.icu_data_file().c_str();
  properties.aot_library_path = bundle.aot_library_file().c_str();
  properties.dart_entrypoint = bundle.entrypoint_name().c_str();
  properties.dart_entrypoint_argc = static_cast<int>(argv.size());
  properties.dart_entrypoint_argv = argv.empty() ? nullptr : argv.data();
  for (size_t i = 0; i < bundle.engine_settings().size(); ++i) {
    properties.settings[i] = bundle.engine_settings()[i];
  }

  owned_engine_.reset(FlutterDesktopEngineCreate(&properties));
  engine_ = owned_engine_.get();
  // Without an engine there is no messenger to ask for; the failure shows
  // when the view controller cannot be created.
  FlutterDesktopMessengerRef core_messenger =
      engine_ != nullptr ? FlutterDesktopEngineGetMessenger(engine_) : nullptr;
  messenger_ = std::make_unique<BinaryMessengerImpl>(core_messenger);
}

FlutterEngine::~FlutterEngine() = default;

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(
    const std::string& plugin_name) {
  if (engine_ == nullptr) {
    quorva::LogLine("Cannot get plugin registrar on an engine that isn't running; call Run first.");
    return nullptr;
  }
  return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

void FlutterEngine::ReloadSystemFonts() { FlutterDesktopEngineReloadSystemFonts(engine_); }

void FlutterEngine::SetNextFrameCallback(std::function<void()> callback) {
  next_frame_callback_ = std::move(callback);
  FlutterDesktopEngineSetNextFrameCallback(engine_, &FlutterEngine::OnNextFrame, this);
}

quorva::UniqueEngineHandle FlutterEngine::RelinquishEngine() { return std::move(owned_engine_); }

void FlutterEngine::OnNextFrame(void* user_data) {
  auto* self = static_cast<FlutterEngine*>(user_data);
  // Taken out before it runs, so that a callback that registers a new one
  // does not lose it.
  std::function<void()> callback = std::move(self->next_frame_callback_);
  self->next_frame_callback_ = nullptr;
  if (callback) {
    callback();
  }
}

}  // namespace flutter
