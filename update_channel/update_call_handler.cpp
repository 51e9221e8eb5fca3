#include "update_channel/update_call_handler.h"

#include <windows.h>

#include <cwchar>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "update_channel/installer.h"
#include "update_channel/publisher_identity.h"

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

// An absolute path on a drive letter ("X:\..." or "X:/...") with no further
// colon. Everything else is refused before the file system is touched: UNC
// and device paths ("\\server\share", "\\?\", "\\.\") would have the system
// contact a server or open a device, drive-relative ("C:setup.exe") and
// relative paths depend on current directories, and a colon after the drive
// names a data stream.
bool IsLocalAbsolutePath(const std::wstring& path) {
  if (path.size() < 3) {
    return false;
  }
  const wchar_t drive = path[0];
  const bool drive_letter = (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
  return drive_letter && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/') &&
         path.find(L':', 2) == std::wstring::npos;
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
// elsewhere, access denied).
base::UniqueFileHandle OpenInstallerFile(const std::wstring& path) {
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

  base::UniqueFileHandle file = open(FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file.is_valid()) {
    return file;
  }
  std::optional<FILE_ATTRIBUTE_TAG_INFO> attributes = attributes_of(file.get());
  if (!attributes || is_name_surrogate(*attributes)) {
    return base::UniqueFileHandle();
  }
  if ((attributes->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    base::UniqueFileHandle ordinary = open(FILE_ATTRIBUTE_NORMAL);
    attributes = ordinary.is_valid() ? attributes_of(ordinary.get()) : std::nullopt;
    if (!attributes || is_name_surrogate(*attributes)) {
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
    file.reset();
  }
  return file;
}

// True when "\\?\X:\rest" names the same file as "X:\rest": short enough for
// the plain form, and with no component that the plain form's parsing would
// change (a trailing dot or blank is dropped; a device name such as CON or
// COM1, with or without an extension, names the device).
bool PlainFormIsUnambiguous(const std::wstring& rest) {
  if (rest.size() >= MAX_PATH) {
    return false;
  }
  size_t begin = 3;  // after "X:\"
  while (begin < rest.size()) {
    size_t end = rest.find(L'\\', begin);
    if (end == std::wstring::npos) {
      end = rest.size();
    }
    const std::wstring component = rest.substr(begin, end - begin);
    if (component.empty() || component.back() == L'.' || component.back() == L' ') {
      return false;
    }
    std::wstring stem = component.substr(0, component.find(L'.'));
    while (!stem.empty() && stem.back() == L' ') {
      stem.pop_back();
    }
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
      if (_wcsicmp(stem.c_str(), device) == 0) {
        return false;
      }
    }
    if (stem.size() == 4 &&
        (_wcsnicmp(stem.c_str(), L"COM", 3) == 0 || _wcsnicmp(stem.c_str(), L"LPT", 3) == 0) &&
        ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == L'\u00B9' || stem[3] == L'\u00B2' ||
         stem[3] == L'\u00B3')) {
      return false;
    }
    begin = end + 1;
  }
  return true;
}

// The path the system resolved for the open |file| ("\\?\X:\..."), given in
// the plain "X:\..." form where that names the same file, since not every
// program started from a "\\?\" path copes with seeing it. Empty on failure.
std::wstring ResolvedPath(HANDLE file) {
  constexpr DWORD kFlags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  std::wstring path(MAX_PATH, L'\0');
  DWORD length =
      GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), kFlags);
  if (length >= path.size()) {  // too small: |length| is the size needed
    path.resize(length);
    length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), kFlags);
    if (length >= path.size()) {
      return std::wstring();
    }
  }
  path.resize(length);
  constexpr wchar_t kPrefix[] = L"\\\\?\\";
  constexpr size_t kPrefixLength = 4;
  if (path.compare(0, kPrefixLength, kPrefix) == 0) {
    const std::wstring rest = path.substr(kPrefixLength);
    if (IsLocalAbsolutePath(rest) && rest[2] == L'\\' && PlainFormIsUnambiguous(rest)) {
      return rest;
    }
  }
  return path;
}

// An installer that passed every check: the handle it was verified through,
// which keeps it from being changed while held, and the path the system
// resolved for that handle.
struct CheckedInstaller {
  base::UniqueFileHandle file;
  std::wstring path;
};

// Checks the installer named by |path|: a local absolute path, opened once
// and a regular local file, still named ".exe" once resolved, signed validly
// and, when this program is signed, by this program's own publisher.
// Everything after the open goes through the one handle. None when any check
// fails, and when this program is signed but its own publisher cannot be
// read (nothing is accepted then).
std::optional<CheckedInstaller> CheckInstaller(const std::wstring& path, const OwnPublisher& own) {
  if (own.state == OwnPublisher::State::kUnreadable || !IsLocalAbsolutePath(path)) {
    return std::nullopt;
  }
  CheckedInstaller installer{OpenInstallerFile(path), std::wstring()};
  if (!installer.file.is_valid()) {
    return std::nullopt;
  }
  installer.path = ResolvedPath(installer.file.get());
  if (!HasExeExtension(installer.path)) {  // also when it could not be resolved
    return std::nullopt;
  }
  const PublisherPin* pin = own.state == OwnPublisher::State::kKnown ? &own.pin : nullptr;
  if (!VerifyEmbeddedSignature(installer.path, installer.file.get(), pin)) {
    return std::nullopt;
  }
  return installer;
}

// Whether the checked installer is no older than this program: the product
// versions of their version blocks. A signed program refuses an installer
// without one; a development build, or one without its own, takes it. The
// installer's file cannot change while its handle is held, so reading its
// version block by the resolved name reads the file that was verified.
bool IsNoDowngrade(const CheckedInstaller& installer, const OwnPublisher& own) {
  const bool signed_host = own.state == OwnPublisher::State::kKnown;
  const std::optional<ProductVersion> own_version = OwnProductVersion();
  if (!own_version) {
    return !signed_host;
  }
  const std::optional<ProductVersion> version = ProductVersionOfFile(installer.path);
  if (!version) {
    return !signed_host;
  }
  return *version >= *own_version;
}

// Checks the installer and starts the very file that was checked: by the
// path resolved from the handle it was verified through, with that handle
// held until the start has returned. An installer older than this program is
// not started.
bool VerifyAndStartInstaller(const std::wstring& path, InstallerStartGate& gate) {
  const OwnPublisher own = ReadOwnPublisher();
  const std::optional<CheckedInstaller> installer = CheckInstaller(path, own);
  if (!installer.has_value() || !IsNoDowngrade(*installer, own)) {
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
    result->Success(flutter::EncodableValue(CheckInstaller(path, ReadOwnPublisher()).has_value()));
  } else if (method == kLaunchMethod) {
    result->Success(flutter::EncodableValue(VerifyAndStartInstaller(path, gate)));
  } else {
    result->NotImplemented();
  }
}
