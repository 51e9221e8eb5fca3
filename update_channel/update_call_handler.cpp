#include "update_channel/update_call_handler.h"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/unique_resource.h"
#include "update_channel/installer.h"
#include "update_channel/installer_path.h"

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

// Opens the file for reading and shares it for reading only, so that while
// the handle is held nobody can write to the file, rename it or delete it; it
// can still be read, verified and executed. A last path component that is a
// reparse point (symbolic link, junction) is opened itself, not followed, and
// refused, as is anything that is not a regular file. Invalid when refused or
// when the file cannot be opened that way (missing, open for writing
// elsewhere, access denied).
base::UniqueFileHandle OpenInstallerFile(const std::wstring& path) {
  base::UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.is_valid()) {
    return file;
  }
  FILE_ATTRIBUTE_TAG_INFO attributes{};
  const bool regular_file =
      GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &attributes,
                                   sizeof(attributes)) != FALSE &&
      (attributes.FileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ==
          0 &&
      GetFileType(file.get()) == FILE_TYPE_DISK;
  if (!regular_file) {
    file.reset();
  }
  return file;
}

// The path to start the installer in the open |file| by (see
// InstallerStartPath); none when the system cannot resolve it or when it does
// not resolve to a local drive path ending in ".exe".
std::optional<std::wstring> ResolvedStartPath(HANDLE file) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring path(MAX_PATH, L'\0');
  DWORD length =
      GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), kFlags);
  if (length >= path.size()) {  // too small: |length| is the size needed
    path.resize(length);
    length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), kFlags);
    if (length >= path.size()) {
      return std::nullopt;
    }
  }
  if (length == 0) {
    return std::nullopt;
  }
  path.resize(length);
  return InstallerStartPath(path);
}

// An installer that passed every check: the handle it was verified through,
// which keeps it from being changed while held, and the path the system
// resolved for that handle.
struct CheckedInstaller {
  base::UniqueFileHandle file;
  std::wstring path;
};

// Checks the installer named by |path|: a local absolute path, opened once
// and a regular file, still on a local drive and named ".exe" once resolved,
// signed validly and, when this program is signed, by this program's own
// publisher. Everything after the open goes through the one handle. None when
// any check fails.
std::optional<CheckedInstaller> CheckInstaller(const std::wstring& path) {
  if (!IsLocalAbsolutePath(path)) {
    return std::nullopt;
  }
  CheckedInstaller installer{OpenInstallerFile(path), std::wstring()};
  if (!installer.file.is_valid()) {
    return std::nullopt;
  }
  std::optional<std::wstring> start_path = ResolvedStartPath(installer.file.get());
  if (!start_path.has_value()) {
    return std::nullopt;
  }
  installer.path = std::move(*start_path);
  const std::optional<CertificateSubject>& publisher = OwnPublisher();
  if (!VerifyEmbeddedSignature(installer.path, installer.file.get(),
                               publisher.has_value() ? &*publisher : nullptr)) {
    return std::nullopt;
  }
  return installer;
}

// Checks the installer and starts the very file that was checked: by the
// path resolved from the handle it was verified through, with that handle
// held until the start has returned.
bool VerifyAndStartInstaller(const std::wstring& path) {
  const std::optional<CheckedInstaller> installer = CheckInstaller(path);
  if (!installer.has_value()) {
    return false;
  }
  return StartInstaller(installer->path);
}

}  // namespace

void HandleUpdateCall(const flutter::MethodCall& call,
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
    result->Success(flutter::EncodableValue(CheckInstaller(path).has_value()));
  } else if (method == kLaunchMethod) {
    result->Success(flutter::EncodableValue(VerifyAndStartInstaller(path)));
  } else {
    result->NotImplemented();
  }
}
