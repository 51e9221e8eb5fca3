// Placeholder exports; the working embedding replaces them.
#include "flutter_host/flutter_desktop_embedding.h"
#include "stand_ins/flutter_windows/stand_in_report.h"

extern "C" {

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef, const char*, const uint8_t*, size_t) {
  return false;
}
bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef, const char*, const uint8_t*,
                                          size_t, FlutterDesktopBinaryReply, void*) {
  return false;
}
void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef,
                                         const FlutterDesktopMessageResponseHandle*, const uint8_t*,
                                         size_t) {}
void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef, const char*,
                                        FlutterDesktopMessageCallback, void*) {}
FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef m) { return m; }
void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef) {}
bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef) { return false; }
FlutterDesktopMessengerRef FlutterDesktopMessengerLock(FlutterDesktopMessengerRef m) { return m; }
void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef) {}

FlutterDesktopEngineRef FlutterDesktopEngineCreate(const FlutterDesktopEngineProperties*) {
  return nullptr;
}
bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef) { return false; }
FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef) {
  return nullptr;
}
FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(FlutterDesktopEngineRef,
                                                                        const char*) {
  return nullptr;
}
void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef) {}
void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef, FlutterDesktopVoidCallback,
                                              void*) {}
FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(int, int,
                                                                   FlutterDesktopEngineRef) {
  return nullptr;
}
void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef) {}
FlutterDesktopViewRef FlutterDesktopViewControllerGetView(FlutterDesktopViewControllerRef) {
  return nullptr;
}
void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef) {}
bool FlutterDesktopViewControllerHandleTopLevelWindowProc(FlutterDesktopViewControllerRef, HWND,
                                                          UINT, WPARAM, LPARAM, LRESULT*) {
  return false;
}
HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef) { return nullptr; }
UINT FlutterDesktopGetDpiForMonitor(HMONITOR) { return 96; }
FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef) {
  return nullptr;
}

void StandInEmbeddingReport(const char*, const char*) {}

}  // extern "C"
