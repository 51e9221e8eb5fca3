// The C interface of the Flutter Windows embedding, flutter_windows.dll:
// every FlutterDesktop* function and record the host (or a plugin library)
// uses. All handles are opaque; every call is made on the UI thread unless a
// function says otherwise.
//
// The messenger part does not depend on <windows.h>, so the channel machinery
// that is built on it also builds natively for tests; the window part is only
// declared on Windows.

#ifndef EMBEDDING_FLUTTER_DESKTOP_EMBEDDING_H_
#define EMBEDDING_FLUTTER_DESKTOP_EMBEDDING_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#endif

#if defined(_WIN32)
#if defined(FLUTTER_DESKTOP_EMBEDDING_IMPLEMENTATION)
#define FLUTTER_EXPORT __declspec(dllexport)
#else
#define FLUTTER_EXPORT __declspec(dllimport)
#endif
#else
#define FLUTTER_EXPORT
#endif

#if defined(__cplusplus)
extern "C" {
#endif

// ---------------------------------------------------------------------------
// Messenger
// ---------------------------------------------------------------------------

typedef struct FlutterDesktopMessenger* FlutterDesktopMessengerRef;

// Identifies one incoming message that still expects a response.
typedef struct FlutterDesktopMessageResponseHandle FlutterDesktopMessageResponseHandle;

// One incoming message on a channel.
typedef struct {
  // sizeof(FlutterDesktopMessage), for forward compatibility.
  size_t struct_size;
  // The channel name, NUL-terminated UTF-8.
  const char* channel;
  // The message bytes; may be null when message_size is 0.
  const uint8_t* message;
  size_t message_size;
  // Passed back to FlutterDesktopMessengerSendResponse to answer the message.
  const FlutterDesktopMessageResponseHandle* response_handle;
} FlutterDesktopMessage;

// Called for every message on a channel that has a callback.
typedef void (*FlutterDesktopMessageCallback)(FlutterDesktopMessengerRef messenger,
                                              const FlutterDesktopMessage* message,
                                              void* user_data);

// Called once with the reply to a message sent with
// FlutterDesktopMessengerSendWithReply.
typedef void (*FlutterDesktopBinaryReply)(const uint8_t* data, size_t data_size, void* user_data);

// Sends a message on a channel without expecting a reply.
FLUTTER_EXPORT bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger,
                                                const char* channel, const uint8_t* message,
                                                size_t message_size);

// Sends a message on a channel; |reply| is called once with the answer.
FLUTTER_EXPORT bool FlutterDesktopMessengerSendWithReply(
    FlutterDesktopMessengerRef messenger, const char* channel, const uint8_t* message,
    size_t message_size, FlutterDesktopBinaryReply reply, void* user_data);

// Answers an incoming message. |data| may be null when |data_length| is 0 (an
// empty reply). The bytes are not kept after the call returns. The handle must
// not be used again.
FLUTTER_EXPORT void FlutterDesktopMessengerSendResponse(
    FlutterDesktopMessengerRef messenger, const FlutterDesktopMessageResponseHandle* handle,
    const uint8_t* data, size_t data_length);

// Sets the callback for a channel; a null |callback| removes it.
FLUTTER_EXPORT void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger,
                                                       const char* channel,
                                                       FlutterDesktopMessageCallback callback,
                                                       void* user_data);

// Takes a counted reference to the messenger; returns |messenger|.
FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger);

// Gives up a reference taken with FlutterDesktopMessengerAddRef.
FLUTTER_EXPORT void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger);

// False once the engine behind the messenger is gone. Ask under the lock.
FLUTTER_EXPORT bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger);

// Locks the messenger against the engine going away. The result, when not
// null, is passed to FlutterDesktopMessengerUnlock.
FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopMessengerLock(FlutterDesktopMessengerRef messenger);

FLUTTER_EXPORT void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger);

// ---------------------------------------------------------------------------
// Engine, view controller, view, plugin registrars (Windows only)
// ---------------------------------------------------------------------------

#if defined(_WIN32)

typedef struct FlutterDesktopEngine* FlutterDesktopEngineRef;
typedef struct FlutterDesktopViewController* FlutterDesktopViewControllerRef;
typedef struct FlutterDesktopView* FlutterDesktopViewRef;
typedef struct FlutterDesktopPluginRegistrar* FlutterDesktopPluginRegistrarRef;

// What an engine is created from.
typedef struct {
  // The flutter_assets directory.
  const wchar_t* assets_path;
  // The ICU data file.
  const wchar_t* icu_data_path;
  // The ahead-of-time compiled Dart library.
  const wchar_t* aot_library_path;
  // The Dart entrypoint function; an empty text selects main().
  const char* dart_entrypoint;
  // The arguments passed to the Dart entrypoint, UTF-8; the vector may be
  // null when the count is 0.
  int dart_entrypoint_argc;
  const char** dart_entrypoint_argv;
  // Engine settings; 0 selects the embedding's default for each.
  int32_t settings[3];
} FlutterDesktopEngineProperties;

// A callback with nothing but its user data.
typedef void (*FlutterDesktopVoidCallback)(void* user_data);

// Creates an engine that is not yet running. Null on failure.
FLUTTER_EXPORT FlutterDesktopEngineRef
FlutterDesktopEngineCreate(const FlutterDesktopEngineProperties* engine_properties);

// Destroys an engine that was never handed to a view controller.
FLUTTER_EXPORT bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine);

// The engine's messenger; valid as long as the engine.
FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine);

// The registrar for the named plugin (UTF-8, NUL-terminated).
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef
FlutterDesktopEngineGetPluginRegistrar(FlutterDesktopEngineRef engine, const char* plugin_name);

// Makes the engine read the installed fonts again.
FLUTTER_EXPORT void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine);

// |callback| is called once, on the UI thread, after the next frame is drawn.
FLUTTER_EXPORT void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine,
                                                             FlutterDesktopVoidCallback callback,
                                                             void* user_data);

// Creates a view of the given client size in physical pixels and runs
// |engine| in it; the view controller takes the engine over. Null on failure.
FLUTTER_EXPORT FlutterDesktopViewControllerRef
FlutterDesktopViewControllerCreate(int width, int height, FlutterDesktopEngineRef engine);

// Destroys the view and the engine it took over. No engine callback arrives
// afterwards.
FLUTTER_EXPORT void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller);

FLUTTER_EXPORT FlutterDesktopViewRef
FlutterDesktopViewControllerGetView(FlutterDesktopViewControllerRef controller);

// Asks for a new frame soon.
FLUTTER_EXPORT void FlutterDesktopViewControllerForceRedraw(
    FlutterDesktopViewControllerRef controller);

// Offers a message of the top-level window to the embedding. Returns true
// and sets |result| when the embedding consumed it.
FLUTTER_EXPORT bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result);

// The view's child window.
FLUTTER_EXPORT HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// The DPI of |monitor|.
FLUTTER_EXPORT UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor);

// The messenger of the engine a registrar belongs to (for plugins).
FLUTTER_EXPORT FlutterDesktopMessengerRef
FlutterDesktopPluginRegistrarGetMessenger(FlutterDesktopPluginRegistrarRef registrar);

#endif  // defined(_WIN32)

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // EMBEDDING_FLUTTER_DESKTOP_EMBEDDING_H_
