#include "update_channel/update_call_handler.h"

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/utf_conversion.h"
#include "update_channel/installer.h"
#include "update_channel/installer_file_lock.h"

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

bool HasExeExtension(const std::wstring& path) {
  constexpr size_t kExtensionLength = 4;
  return path.size() >= kExtensionLength &&
         _wcsicmp(path.c_str() + path.size() - kExtensionLength, L".exe") == 0;
}

// Verifies the installer and starts it. The file stays locked against
// writing, renaming and deleting from before the check until the shell has
// started it, so what runs is what was verified.
bool VerifyAndStartInstaller(const std::wstring& path) {
  InstallerFileLock lock(path);
  if (!lock.held()) {
    return false;
  }
  if (!VerifyEmbeddedSignature(path)) {
    return false;
  }
  return StartInstaller(path);
}

}  // namespace

void HandleUpdateCall(const flutter::MethodCall& call,
                      std::unique_ptr<flutter::MethodResult> result) {
  const std::string* path_argument = FindPathArgument(call);
  if (path_argument == nullptr) {
    result->Error(kInvalidPathCode, kInvalidPathMessage);
    return;
  }
  const std::string path_text = *path_argument;

  // The channel's own conversion: up to the first NUL, no validation flags.
  const std::optional<std::wstring> converted = base::ChannelUtf8ToWide(path_text);
  if (!converted || !HasExeExtension(*converted)) {
    result->Success(flutter::EncodableValue(false));
    return;
  }
  const std::wstring& path = *converted;

  const std::string& method = call.method_name();
  if (method == kVerifyMethod) {
    result->Success(flutter::EncodableValue(VerifyEmbeddedSignature(path)));
  } else if (method == kLaunchMethod) {
    result->Success(flutter::EncodableValue(VerifyAndStartInstaller(path)));
  } else {
    result->NotImplemented();
  }
}
