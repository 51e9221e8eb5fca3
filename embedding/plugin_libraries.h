// The registration functions of the four plugin libraries the executable
// imports. Each connects its plugin to the engine through the registrar it is
// given and returns nothing.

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

// flutter_secure_storage_windows_plugin.dll
PLUGIN_EXPORT void FlutterSecureStorageWindowsPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

// screen_retriever_windows_plugin.dll
PLUGIN_EXPORT void ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

// url_launcher_windows_plugin.dll
PLUGIN_EXPORT void UrlLauncherWindowsRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

// window_manager_plugin.dll
PLUGIN_EXPORT void WindowManagerPluginRegisterWithRegistrar(
    FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // EMBEDDING_PLUGIN_LIBRARIES_H_
