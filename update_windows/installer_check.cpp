#include "update_windows/installer_check.h"

#include <windows.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "base/logging.h"
#include "installer_steps/installer_steps.h"
#include "update_windows/trust_verification.h"
#include "update_windows/unsigned_host.h"
#include "update_windows/user_registry.h"

namespace quorva {

namespace {

// The version the installer's record names as having failed to start
// (HKCU, REG_SZ); none when there is no such value or it cannot be read.
// No version is longer than this.
std::optional<std::wstring> RecordedFailedVersion() {
  constexpr std::size_t kLongestVersion = 63;
  return ReadUserString(kRecordKey, RecordValueName(RecordValue::kFailedVersion), kLongestVersion);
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
UniqueFileHandle OpenInstallerFile(const std::wstring& path, std::string* refusal) {
  const auto open = [&path](DWORD flags) {
    return UniqueFileHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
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

  UniqueFileHandle file = open(FILE_FLAG_OPEN_REPARSE_POINT);
  if (!file.is_valid()) {
    *refusal =
        "it cannot be opened for reading alone (error " + std::to_string(GetLastError()) + ")";
    return file;
  }
  std::optional<FILE_ATTRIBUTE_TAG_INFO> attributes = attributes_of(file.get());
  if (!attributes || is_name_surrogate(*attributes)) {
    *refusal = attributes ? kNameSurrogate : "its attributes cannot be read";
    return UniqueFileHandle();
  }
  if ((attributes->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    UniqueFileHandle ordinary = open(FILE_ATTRIBUTE_NORMAL);
    attributes = ordinary.is_valid() ? attributes_of(ordinary.get()) : std::nullopt;
    if (!attributes || is_name_surrogate(*attributes)) {
      *refusal = attributes ? kNameSurrogate : "its reparse point cannot be opened as a file";
      return UniqueFileHandle();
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

// The path the system resolved for the open |file| ("\\?\X:\..." for a file
// on a drive); none when it cannot resolve it.
std::optional<std::wstring> FinalPathOf(HANDLE file) {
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
  return path;
}

// Whether the drive at |root| ("X:\\") holds local files that only this
// machine serves: a fixed or a removable disk, not a network drive, an
// optical disc or a RAM disk.
bool IsFixedOrRemovableDrive(const std::wstring& root) {
  const UINT type = GetDriveTypeW(root.c_str());
  return type == DRIVE_FIXED || type == DRIVE_REMOVABLE;
}

}  // namespace

std::optional<CheckedInstaller> CheckInstaller(const std::wstring& path, InstallerUse use,
                                               OwnPublisher& own) {
  InstallerChecks checks(path, use, own.Read(), kUnsignedHostAcceptsAnySignature);
  CheckedInstaller installer;
  for (;;) {
    // What the last step found (or the path's own refusal) is said before
    // the next step runs.
    for (const std::string& line : checks.TakeLines()) {
      LogLine(line);
    }
    switch (checks.next()) {
      case InstallerChecks::Next::kOpen: {
        std::string refusal;
        installer.file = OpenInstallerFile(checks.path(), &refusal);
        checks.Opened(installer.file.is_valid() ? std::nullopt
                                                : std::optional<std::string>(refusal));
        break;
      }
      case InstallerChecks::Next::kResolve:
        checks.Resolved(FinalPathOf(installer.file.get()));
        break;
      case InstallerChecks::Next::kDriveType:
        checks.DriveTyped(IsFixedOrRemovableDrive(checks.drive_root()));
        break;
      case InstallerChecks::Next::kSignature:
        checks.Verified(VerifySignature(checks.start_path(), installer.file.get()));
        break;
      case InstallerChecks::Next::kVersions:
        // The file cannot change while its handle is held, so reading its
        // version block by the resolved name reads the file that was
        // verified.
        checks.VersionsRead(OwnProductVersion(), ProductVersionOfFile(checks.start_path()));
        break;
      case InstallerChecks::Next::kSetupMarker:
        checks.SetupMarkerRead(OriginalFilenameOfFile(checks.start_path()));
        break;
      case InstallerChecks::Next::kFailedVersion:
        checks.FailedVersionRead(RecordedFailedVersion());
        break;
      case InstallerChecks::Next::kAccepted:
        installer.path = checks.start_path();
        return installer;
      case InstallerChecks::Next::kRefused:
        return std::nullopt;
    }
  }
}

}  // namespace quorva
