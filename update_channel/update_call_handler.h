// The method channel "com.quorva.ai/update": signature checks of installers
// and their start.

#ifndef UPDATE_CHANNEL_UPDATE_CALL_HANDLER_H_
#define UPDATE_CHANNEL_UPDATE_CALL_HANDLER_H_

#include <memory>

#include "channel_codec/method_call.h"
#include "channel_codec/method_result.h"
#include "update_channel/installer_start_gate.h"

// The channel's name.
inline constexpr char kUpdateChannelName[] = "com.quorva.ai/update";

// Handles one call on the update channel and answers it exactly once through
// |result|: "verifyNativeSignature" and "launchInstaller" with the installer's
// path under "path". Installers are started through |gate|.
void HandleUpdateCall(const flutter::MethodCall& call,
                      std::unique_ptr<flutter::MethodResult> result, InstallerStartGate& gate);

#endif  // UPDATE_CHANNEL_UPDATE_CALL_HANDLER_H_
