#include "update_channel/update_call_handler.h"

#include <windows.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/logging.h"
#include "base/unique_resource.h"
#include "update_channel/installer.h"
#include "update_channel/installer_path.h"
#include "update_channel/publisher_identity.h"
#include "update_channel/trust_rules.h"
#include "update_channel/unsigned_host.h"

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
// name surrogate (symbolic link, junction, mount point) is opened itself, not
// followed, and refused; any other reparse point (a cloud placeholder, a
// deduplicated file) is opened again as an ordinary file, while the first
// handle keeps the name in place, and checked like any other. Anything that
// is not a regular file on a local disk is refused: a file the redirector
// serves from a network share has a remote protocol, and a server could hand
// out other bytes when the file is opened again by name. Invalid when refused
// or when the file cannot be opened that way (missing, open for writing
// elsewhere, access denied); |refusal| then says which.
base::UniqueFileHandle OpenInstallerFile(const std::wstring& path, std::string* refusal) {
  const auto open = [&path](DWORD flags) {
    return base::UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, flags, nullptr));
  };
  const auto attributes_of = [](HANDLE file) -> std::optional<FILE_ATTRIBUTE_TAG_INFO> {
    FILE_ATTRIBUTE_TAG_INFO attributes{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &attributes,
                                      sizeof(attributes))) {
      return std::nullopt;
    }
    return attributes;
  };
  const auto is_name_surrogate = [](const FILE_ATTRIBUTE_TAG_INFO& attributes) {
    return (attributes.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           IsReparseTagNameSurrogate(attributes.ReparseTag);
  };
  constexpr char kNameSurrogate[] = "a symbolic link, junction or mount point";

  base::UniqueFileHandle file = open(FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file.is_valid()) {
    *refusal =
        "it cannot be opened for reading alone (error " + std::to_string(GetLastError()) + ")";
    return file;
  }
  std::optional<FILE_ATTRIBUTE_TAG_INFO> attributes = attributes_of(file.get());
  if (!attributes || is_name_surrogate(*attributes)) {
    *refusal = attributes ? kNameSurrogate : "its attributes cannot be read";
    return base::UniqueFileHandle();
  }
  if ((attributes->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    base::UniqueFileHandle ordinary = open(FILE_ATTRIBUTE_NORMAL);
    attributes = ordinary.is_valid() ? attributes_of(ordinary.get()) : std::nullopt;
    if (!attributes || is_name_surrogate(*attributes)) {
      *refusal = attributes ? kNameSurrogate : "its reparse point cannot be opened as a file";
      return base::UniqueFileHandle();
    }
    file = std::move(ordinary);
  }
  FILE_REMOTE_PROTOCOL_INFO remote{};
  remote.StructureVersion = 1;
  remote.StructureSize = sizeof(remote);
  const bool regular_local_file =
      (attributes->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
      GetFileType(file.get()) == FILE_TYPE_DISK &&
      !GetFileInformationByHandleEx(file.get(), FileRemoteProtocolInfo, &remote, sizeof(remote));
  if (!regular_local_file) {
    *refusal = "not a regular file on a local disk";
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

// Says which rule refused, and refuses.
std::nullopt_t Refused(TrustRule rule, std::string detail) {
  base::LogLine(RefusalLine({rule, std::move(detail)}));
  return std::nullopt;
}

// Whether the drive of the resolved |start_path| holds local files that only
// this machine serves: a fixed or a removable disk, not a network drive, an
// optical disc or a RAM disk.
bool IsOnFixedOrRemovableDrive(const std::wstring& start_path) {
  const std::optional<std::wstring> root = DriveRootOf(start_path);
  if (!root) {
    return false;
  }
  const UINT type = GetDriveTypeW(root->c_str());
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE;
}

// Checks the installer named by |path|: a local absolute path, opened once
// and a regular local file, still on a local fixed or removable drive and
// named ".exe" once resolved, signed validly and, when this program is
// signed, by this program's own publisher. Everything after the open goes
// through the one handle. None when any check fails (one line names the
// rule), when this program is signed but its own publisher cannot be read,
// and when it is unsigned and not a development build (nothing is accepted
// then; ReadOwnPublisher says so).
std::optional<CheckedInstaller> CheckInstaller(const std::wstring& path, const OwnPublisher& own) {
  if (own.state == OwnPublisher::State::kUnreadable ||
      (own.state == OwnPublisher::State::kUnsigned && !kUnsignedHostAcceptsAnySignature)) {
    return std::nullopt;
  }
  if (!IsLocalAbsolutePath(path)) {
    return Refused(TrustRule::kPath, "not a local absolute path on a drive letter");
  }
  std::string refusal;
  CheckedInstaller installer{OpenInstallerFile(path, &refusal), std::wstring()};
  if (!installer.file.is_valid()) {
    return Refused(TrustRule::kPath, refusal);
  }
  std::optional<std::wstring> start_path = ResolvedStartPath(installer.file.get());
  if (!start_path.has_value()) {
    return Refused(TrustRule::kPath, "it does not resolve to a local drive path ending in .exe");
  }
  installer.path = std::move(*start_path);
  if (!IsOnFixedOrRemovableDrive(installer.path)) {
    return Refused(TrustRule::kPath, "its drive is neither a fixed nor a removable disk");
  }
  const PublisherPin* pin = own.state == OwnPublisher::State::kKnown ? &own.pin : nullptr;
  if (!VerifyEmbeddedSignature(installer.path, installer.file.get(), pin)) {
    return std::nullopt;  // it said which rule refused
  }
  return installer;
}

// Whether the checked installer is no older than this program: the product
// versions of their version blocks. A signed program refuses an installer
// without one; a development build, or one without its own, takes it. The
// installer's file cannot change while its handle is held, so reading its
// version block by the resolved name reads the file that was verified.
bool IsNotOlderThanThisProgram(const CheckedInstaller& installer, const OwnPublisher& own) {
  const std::optional<Refusal> refusal =
      CheckVersion(OwnProductVersion(), ProductVersionOfFile(installer.path),
                   own.state == OwnPublisher::State::kKnown);
  if (refusal) {
    base::LogLine(RefusalLine(*refusal));
    return false;
  }
  return true;
}

// Checks the installer and starts the very file that was checked: by the
// path resolved from the handle it was verified through, with that handle
// held until the start has returned. An installer older than this program is
// not started.
bool VerifyAndStartInstaller(const std::wstring& path, InstallerStartGate& gate) {
  const OwnPublisher own = ReadOwnPublisher();
  const std::optional<CheckedInstaller> installer = CheckInstaller(path, own);
  if (!installer.has_value() || !IsNotOlderThanThisProgram(*installer, own)) {
    return false;
  }
  return StartInstaller(installer->path, gate);
}

}  // namespace

void HandleUpdateCall(const flutter::MethodCall& call,
                      std::unique_ptr<flutter::MethodResult> result, InstallerStartGate& gate) {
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
    result->Success(flutter::EncodableValue(CheckInstaller(path, ReadOwnPublisher()).has_value()));
  } else if (method == kLaunchMethod) {
    result->Success(flutter::EncodableValue(VerifyAndStartInstaller(path, gate)));
  } else {
    result->NotImplemented();
  }
}
