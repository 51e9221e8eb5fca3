// The registration functions of the plugin libraries the executable imports,
// one for each row of plugin_libraries.def. Each connects its plugin to the
// engine through the registrar it is given and returns nothing.

#ifndef EMBEDDING_PLUGIN_LIBRARIES_H_
#define EMBEDDING_PLUGIN_LIBRARIES_H_

#include "embedding/flutter_desktop_embedding.h"

#if defined(PLUGIN_LIBRARY_IMPLEMENTATION)
#define PLUGIN_EXPORT __declspec(dllexport)
#else
#define PLUGIN_EXPORT __declspec(dllimport)
#endif

#if defined(__cplusplus)
extern "C" {
#endif

#define QUORVA_PLUGIN(name, library, register_function, channel) \
  PLUGIN_EXPORT void register_function(FlutterDesktopPluginRegistrarRef registrar);
#include "embedding/plugin_libraries.def"
#undef QUORVA_PLUGIN

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // EMBEDDING_PLUGIN_LIBRARIES_H_
