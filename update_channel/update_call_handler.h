// The method channel "com.quorva.ai/update": signature checks of installers
// and their start.

#ifndef UPDATE_CHANNEL_UPDATE_CALL_HANDLER_H_
#define UPDATE_CHANNEL_UPDATE_CALL_HANDLER_H_

#include <memory>

#include "channel_codec/method_call.h"
#include "channel_codec/method_result.h"
#include "update_windows/installer_start_gate.h"
#include "update_windows/publisher_identity.h"

namespace quorva {

// The channel's name.
inline constexpr char kUpdateChannelName[] = "com.quorva.ai/update";

class UpdateCallHandler {
 public:
  // Installers are started through |gate| and accepted from the publisher
  // |own_publisher| reads; both are borrowed and must outlive the handler.
  UpdateCallHandler(InstallerStartGate& gate, OwnPublisher& own_publisher)
      : gate_(gate), own_publisher_(own_publisher) {}
  UpdateCallHandler(const UpdateCallHandler&) = delete;
  UpdateCallHandler& operator=(const UpdateCallHandler&) = delete;

  // Handles one call on the update channel and answers it exactly once
  // through |result|: "verifyNativeSignature" and "launchInstaller" with the
  // installer's path under "path".
  void HandleUpdateCall(const flutter::MethodCall& call,
                        std::unique_ptr<flutter::MethodResult> result);

 private:
  InstallerStartGate& gate_;
  OwnPublisher& own_publisher_;
};

}  // namespace quorva

#endif  // UPDATE_CHANNEL_UPDATE_CALL_HANDLER_H_
