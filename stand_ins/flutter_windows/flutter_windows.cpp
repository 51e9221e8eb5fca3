// The exported functions of flutter_windows.dll. Every handle the host gets
// is checked for null; engine calls on an engine that has ended are ignored.

#include <string>
#include <vector>

#include "base/utf_conversion.h"
#include "embedding/flutter_desktop_embedding.h"
#include "stand_ins/flutter_windows/engine.h"
#include "stand_ins/flutter_windows/messenger.h"
#include "stand_ins/flutter_windows/report_log.h"
#include "stand_ins/flutter_windows/stand_in_report.h"
#include "stand_ins/flutter_windows/status_page.h"

using stand_in::JsonFields;
using stand_in::Report;

namespace {

// Used for both outcomes, so a failed creation is reported with the same fields as a successful
// one.
JsonFields ViewControllerFields(int width, int height, bool ok) {
  return JsonFields()
      .Add("width", static_cast<int64_t>(width))
      .Add("height", static_cast<int64_t>(height))
      .Add("ok", ok);
}

// A null path is reported as an empty string.
std::string Utf8Path(const wchar_t* path) {
  return path != nullptr ? quorva::WideToUtf8Lossy(path) : std::string();
}

}  // namespace

extern "C" {

// --- Messenger ------------------------------------------------------------

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger, const char* channel,
                                 const uint8_t* /*message*/, size_t message_size) {
  // The null tests come first because IsAvailable is called on the messenger itself. False means
  // nothing was reported.
  if (messenger == nullptr || channel == nullptr || !messenger->IsAvailable()) return false;
  // No Dart side listens here; what the host sends is only reported.
  Report("send",
         JsonFields().Add("channel", channel).Add("size", static_cast<int64_t>(message_size)));
  return true;
}

bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef messenger, const char* channel,
                                          const uint8_t* /*message*/, size_t message_size,
                                          FlutterDesktopBinaryReply reply, void* user_data) {
  // On false the reply callback is not called, so the caller keeps the care of its user data.
  if (messenger == nullptr || channel == nullptr || !messenger->IsAvailable()) return false;
  Report("send",
         JsonFields().Add("channel", channel).Add("size", static_cast<int64_t>(message_size)));
  // Nobody answers on the Dart side: an empty reply, as for a channel
  // without a handler.
  if (reply != nullptr) reply(nullptr, 0, user_data);
  return true;
}

void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef messenger,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  if (messenger == nullptr) return;
  // The handle and the data go on unchanged; only the messenger is checked here.
  messenger->SendResponse(handle, data, data_length);
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
  if (messenger == nullptr) return;
  messenger->SetCallback(channel, callback, user_data);
}

// Returns the pointer it was given, so a caller can take a reference and store it in one step.
// Each reference is given back with FlutterDesktopMessengerRelease.
FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger) {
  if (messenger != nullptr) messenger->AddRef();
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  // The engine holds a reference of its own, which it gives up in End.
  if (messenger != nullptr) messenger->Release();
}

// A null messenger counts as not available, so callers need no test of their own.
bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  return messenger != nullptr && messenger->IsAvailable();
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(FlutterDesktopMessengerRef messenger) {
  if (messenger == nullptr) return nullptr;
  // The lock is still held when this returns, and the caller must call
  // FlutterDesktopMessengerUnlock. For a null messenger nothing is locked and null comes back.
  messenger->Lock();
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  if (messenger != nullptr) messenger->Unlock();
}

// --- Engine ---------------------------------------------------------------

FlutterDesktopEngineRef FlutterDesktopEngineCreate(
    const FlutterDesktopEngineProperties* engine_properties) {
  // Read anew for each engine, so a change to the environment counts from the next creation on.
  stand_in::StandInSettings settings = stand_in::StandInSettings::FromEnvironment();
  if (engine_properties == nullptr) {
    // Reported even without properties, so that every call leaves an "engine_create" entry.
    Report("engine_create", JsonFields().Add("ok", false));
    return nullptr;
  }
  const FlutterDesktopEngineProperties& properties = *engine_properties;
  JsonFields fields;
  fields.Add("assets_path", Utf8Path(properties.assets_path))
      .Add("icu_data_path", Utf8Path(properties.icu_data_path))
      .Add("aot_library_path", Utf8Path(properties.aot_library_path))
      .Add("dart_entrypoint", properties.dart_entrypoint)
      .Add("argc", static_cast<int64_t>(properties.dart_entrypoint_argc));
  if (properties.dart_entrypoint_argv == nullptr) {
    // Keeps a missing array apart from an empty one in the report: null in the first case, an
    // empty list in the second.
    fields.AddNull("argv");
  } else {
    std::vector<std::string> arguments;
    for (int i = 0; i < properties.dart_entrypoint_argc; ++i) {
      const char* argument = properties.dart_entrypoint_argv[i];
      // The same rule as in the engine's constructor, so the report and the engine hold the same
      // list.
      arguments.push_back(argument != nullptr ? argument : "");
    }
    fields.AddStrings("argv", arguments);
  }
  fields.AddInts("settings",
                 {properties.settings[0], properties.settings[1], properties.settings[2]});
  fields.Add("working_folder", quorva::WideToUtf8Lossy(stand_in::CurrentDirectory()));
  // A slow start (a cold disk, a first-run migration): the window stays
  // hidden until the engine is there.
  if (settings.start_delay_ms > 0) Sleep(settings.start_delay_ms);
  const bool fail = settings.fail == "engine";
  fields.Add("ok", !fail);
  Report("engine_create", fields);
  // Leaves before the engine is made, so a requested failure creates neither an engine nor a
  // messenger.
  if (fail) return nullptr;
  return new FlutterDesktopEngine(properties, std::move(settings));
}

bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  // An engine a view controller has taken over ends with the view controller.
  if (!FlutterDesktopEngine::IsLive(engine) || engine->taken_over()) return false;
  engine->End();
  return true;
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine) {
  return engine != nullptr ? engine->messenger() : nullptr;
}

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
  if (engine == nullptr || plugin_name == nullptr) return nullptr;
  // The same name gives the same registrar each time. It belongs to the engine and is not freed by
  // the caller.
  return engine->GetRegistrar(plugin_name);
}

void FlutterDesktopEngineReloadSystemFonts(FlutterDesktopEngineRef engine) {
  if (engine != nullptr) engine->ReloadSystemFonts();
}

void FlutterDesktopEngineSetNextFrameCallback(FlutterDesktopEngineRef engine,
                                              FlutterDesktopVoidCallback callback,
                                              void* user_data) {
  if (engine != nullptr) engine->SetNextFrameCallback(callback, user_data);
}

// --- View controller and view ---------------------------------------------

FlutterDesktopViewControllerRef FlutterDesktopViewControllerCreate(int width, int height,
                                                                   FlutterDesktopEngineRef engine) {
  // An engine given to a failed view controller stays, idle, until the
  // process ends: its messenger may still be referenced.
  if (engine == nullptr || engine->taken_over() || engine->settings().fail == "view_controller" ||
      !engine->Run(width, height)) {
    // The tests before this stop at the first that applies and Run comes last, so windows are made
    // only for an engine that is not in use yet and not set to fail.
    Report("view_controller_create", ViewControllerFields(width, height, false));
    return nullptr;
  }
  Report("view_controller_create", ViewControllerFields(width, height, true));
  // The view is a part of the controller, and both point to the same engine. From now on the
  // engine ends through the controller.
  return new FlutterDesktopViewController{engine, FlutterDesktopView{engine}};
}

void FlutterDesktopViewControllerDestroy(FlutterDesktopViewControllerRef controller) {
  if (controller == nullptr) return;
  Report("view_controller_destroy");
  // Copied out first, because the controller is deleted before the engine ends. The engine is
  // freed as well, at once or, when this is called from one of its own message handlers, after
  // that handler returns.
  FlutterDesktopEngine* engine = controller->engine;
  delete controller;
  engine->End();
}

FlutterDesktopViewRef FlutterDesktopViewControllerGetView(
    FlutterDesktopViewControllerRef controller) {
  // Points into the controller, so the view handle ends with it and has no destroy function of its
  // own.
  return controller != nullptr ? &controller->view : nullptr;
}

void FlutterDesktopViewControllerForceRedraw(FlutterDesktopViewControllerRef controller) {
  if (controller == nullptr) return;
  Report("force_redraw");
  // Only asks for a frame; it is drawn later from the message loop. Several calls before then give
  // one frame, though each is reported.
  controller->engine->RequestFrame();
}

bool FlutterDesktopViewControllerHandleTopLevelWindowProc(
    FlutterDesktopViewControllerRef controller, HWND /*hwnd*/, UINT message, WPARAM /*wparam*/,
    LPARAM /*lparam*/, LRESULT* result) {
  // Only ids listed in the environment's settings are taken. With 16 (WM_CLOSE) in the list, that
  // message returns true with a result of 0; for an id that is not listed the result is left
  // untouched.
  if (controller == nullptr || !controller->engine->Consumes(message)) return false;
  if (result != nullptr) *result = 0;
  Report("consumed", JsonFields().Add("message", static_cast<int64_t>(message)));
  return true;
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) {
  // The window belongs to the engine; the host may place it in its own window but does not own the
  // handle.
  return view != nullptr ? view->engine->view_window() : nullptr;
}

UINT FlutterDesktopGetDpiForMonitor(HMONITOR monitor) {
  // Needs no engine, so the host can ask before it creates one. The value is at least 1, as the
  // lookup falls back to 96.
  const UINT dpi = stand_in::MonitorDpi(monitor);
  Report("dpi_query", JsonFields().Add("dpi", static_cast<int64_t>(dpi)));
  return dpi;
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  // The registrar keeps no messenger of its own and asks its engine each time. No reference is
  // added for the caller.
  return registrar != nullptr ? registrar->engine->messenger() : nullptr;
}

// --- Report for the stand-in plugins ----------------------------------------

void StandInEmbeddingReport(const char* event, const char* fields_json) {
  // Without an event name there is nothing to report. Missing fields are passed on as empty text,
  // so a plugin may leave them out.
  if (event == nullptr) return;
  stand_in::ReportRaw(event, fields_json != nullptr ? fields_json : "");
}

}  // extern "C"
