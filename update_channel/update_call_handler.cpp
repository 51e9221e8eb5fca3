#include "update_channel/update_call_handler.h"

#include <optional>
#include <string>
#include <variant>

#include "update_policy/installer_checks.h"
#include "update_policy/installer_path.h"
#include "update_windows/installer_check.h"
#include "update_windows/installer_launcher.h"

namespace quorva {

namespace {

constexpr char kVerifyMethod[] = "verifyNativeSignature";
constexpr char kLaunchMethod[] = "launchInstaller";
constexpr char kInvalidPathCode[] = "invalid_update_path";
constexpr char kInvalidPathMessage[] = "Update path is invalid.";

// The string under "path" in the call's argument map, or null when the
// arguments are not a map or hold no string under exactly that key.
const std::string* FindPathArgument(const flutter::MethodCall& call) {
  const auto* arguments = call.arguments();
  if (arguments == nullptr) {
    return nullptr;
  }
  const auto* map = std::get_if<flutter::EncodableMap>(arguments);
  if (map == nullptr) {
    return nullptr;
  }
  const auto entry = map->find(flutter::EncodableValue(std::string("path")));
  if (entry == map->end()) {
    return nullptr;
  }
  return std::get_if<std::string>(&entry->second);
}

}  // namespace

void UpdateCallHandler::HandleUpdateCall(const flutter::MethodCall& call,
                                         std::unique_ptr<flutter::MethodResult> result) {
  const std::string* path_argument = FindPathArgument(call);
  if (path_argument == nullptr) {
    result->Error(kInvalidPathCode, kInvalidPathMessage);
    return;
  }
  const std::wstring path = PathArgumentToUtf16(*path_argument);
  if (!HasExeExtension(path)) {
    result->Success(flutter::EncodableValue(false));
    return;
  }

  const std::string& method = call.method_name();
  if (method == kVerifyMethod) {
    result->Success(flutter::EncodableValue(
        CheckInstaller(path, InstallerUse::kVerify, own_publisher_).has_value()));
  } else if (method == kLaunchMethod) {
    // The very file that was checked is started: by the path resolved from
    // the handle it was verified through, held until the start has
    // returned.
    const std::optional<CheckedInstaller> installer =
        CheckInstaller(path, InstallerUse::kLaunch, own_publisher_);
    result->Success(flutter::EncodableValue(
        installer.has_value() && StartInstaller(installer->path, installer->file.get(), gate_)));
  } else {
    result->NotImplemented();
  }
}

}  // namespace quorva
