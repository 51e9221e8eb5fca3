// Where plugins obtain their registrars: the engine.

#ifndef FLUTTER_HOST_PLUGIN_REGISTRY_H_
#define FLUTTER_HOST_PLUGIN_REGISTRY_H_

#include <string>

#include "embedding/flutter_desktop_embedding.h"

namespace flutter {

class PluginRegistry {
 public:
  PluginRegistry() = default;
  virtual ~PluginRegistry() = default;

  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  // The registrar for the named plugin (UTF-8), or null when there is none.
  virtual FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(
      const std::string& plugin_name) = 0;
};

}  // namespace flutter

#endif  // FLUTTER_HOST_PLUGIN_REGISTRY_H_
