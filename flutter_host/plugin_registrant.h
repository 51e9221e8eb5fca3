// Connects the application's platform plugins to the engine.

#ifndef FLUTTER_HOST_PLUGIN_REGISTRANT_H_
#define FLUTTER_HOST_PLUGIN_REGISTRANT_H_

#include "flutter_host/plugin_registry.h"

namespace quorva {

// Registers each plugin, in a fixed order, with the registrar |registry| gives
// for its name. A plugin without a registrar is not registered.
void RegisterAllPlugins(flutter::PluginRegistry* registry);

}  // namespace quorva

#endif  // FLUTTER_HOST_PLUGIN_REGISTRANT_H_
