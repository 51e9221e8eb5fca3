/*
 * Expands the shared plugin list into a table of names and registration functions, then walks it
 * in row order. Each name is looked up in the registry, and a null registrar skips that row
 * without stopping the ones after it.
 */
#include "flutter_host/plugin_registrant.h"

#include <string>

#include "embedding/plugin_libraries.h"

namespace quorva {

namespace {

using RegistrationFunction = void (*)(FlutterDesktopPluginRegistrarRef registrar);

struct Plugin {
  const char* name;
  RegistrationFunction register_with_registrar;
};

}  // namespace

void RegisterAllPlugins(flutter::PluginRegistry* registry) {
  // In the order of registration.
  const Plugin plugins[] = {
#define QUORVA_PLUGIN(name, library, register_function, channel) {name, register_function},
#include "embedding/plugin_libraries.def"
#undef QUORVA_PLUGIN
  };
  for (const Plugin& plugin : plugins) {
    const std::string name(plugin.name);
    FlutterDesktopPluginRegistrarRef registrar = registry->GetRegistrarForPlugin(name);
    if (registrar != nullptr) {
      plugin.register_with_registrar(registrar);
    }
  }
}

}  // namespace quorva
