// A stand-in for one plugin library, built once per plugin: the name, the
// registration function and the ping channel come from the build. Once
// registered it reports itself and answers every message on its channel with
// a success envelope holding its name, so a test can see that it reached the
// engine's messenger.

#include <cstdint>
#include <cstring>
#include <vector>

#include "flutter_host/plugin_libraries.h"
#include "stand_ins/flutter_windows/stand_in_report.h"

#if !defined(STAND_IN_PLUGIN_NAME) || !defined(STAND_IN_PLUGIN_REGISTER) || \
    !defined(STAND_IN_PLUGIN_CHANNEL)
#error "STAND_IN_PLUGIN_NAME, STAND_IN_PLUGIN_REGISTER and STAND_IN_PLUGIN_CHANNEL must be set"
#endif

namespace {

// Success envelope (0) followed by the plugin's name as a standard-encoded
// string (type 7, one-byte size: every name here is shorter than 254 bytes).
std::vector<uint8_t> PingReply() {
  const size_t length = std::strlen(STAND_IN_PLUGIN_NAME);
  std::vector<uint8_t> reply = {0x00, 0x07, static_cast<uint8_t>(length)};
  reply.insert(reply.end(), STAND_IN_PLUGIN_NAME, STAND_IN_PLUGIN_NAME + length);
  return reply;
}

void OnPing(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
            void* /*user_data*/) {
  const std::vector<uint8_t> reply = PingReply();
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle, reply.data(),
                                      reply.size());
}

}  // namespace

extern "C" void STAND_IN_PLUGIN_REGISTER(FlutterDesktopPluginRegistrarRef registrar) {
  static_assert(sizeof(STAND_IN_PLUGIN_NAME) - 1 < 254, "the name must fit a one-byte size");
  StandInEmbeddingReport("plugin_registered", "\"name\":\"" STAND_IN_PLUGIN_NAME "\"");
  FlutterDesktopMessengerRef messenger = FlutterDesktopPluginRegistrarGetMessenger(registrar);
  FlutterDesktopMessengerSetCallback(messenger, STAND_IN_PLUGIN_CHANNEL, OnPing, nullptr);
}
