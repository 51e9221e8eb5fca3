// The new version's files: the payload's manifest ("install_manifest.txt"
// at its root: UTF-8, one line per other payload file,
// "<size in bytes> <sha-256, lower-case hex> <relative path, backslashes>"),
// copying them into the staging folder, checking the copies against it and
// writing them through to the disk.

#ifndef INSTALLER_ENGINE_PAYLOAD_STAGING_H_
#define INSTALLER_ENGINE_PAYLOAD_STAGING_H_

#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorva {

inline constexpr wchar_t kManifestName[] = L"install_manifest.txt";

struct ManifestEntry {
  uint64_t size = 0;
  std::array<uint8_t, 32> sha256 = {};
  std::wstring path;  // relative, backslashes, no "." or ".." part
};

struct Manifest {
  std::vector<ManifestEntry> files;
  uint64_t total_bytes = 0;  // the listed files and the manifest itself
};

// The manifest's text read into entries; on a malformed line, none, and
// |error| says which line and why. A path that could leave the folder
// (absolute, a drive, "..", a data stream, an empty part) is malformed.
std::optional<Manifest> ParseManifest(const std::string& text, std::wstring* error);

// Reads "<payload>\install_manifest.txt".
std::optional<Manifest> ReadManifest(const std::wstring& payload, std::wstring* error);

struct StagingResult {
  bool done = false;
  std::wstring failed_path;  // the file that could not be written, read or verified
  DWORD error = ERROR_SUCCESS;
  std::wstring detail;  // what was wrong with it
};

inline constexpr wchar_t kApplicationFile[] = L"quorva_ai.exe";

// Which of the listed files StageFiles copies: the application first (so a
// test can stop with it alone staged), then every other one and the manifest.
enum class StagingPart { kApplication, kTheRest };

// Copies that part of the listed files from |payload| into |staging|
// (made when missing), never replacing what is not a file.
StagingResult StageFiles(const Manifest& manifest, const std::wstring& payload,
                         const std::wstring& staging, StagingPart part);

// Every listed file in |staging| has its size and SHA-256.
StagingResult VerifyStaged(const Manifest& manifest, const std::wstring& staging);

// Writes every file of |staging| through to the disk.
StagingResult FlushStaged(const Manifest& manifest, const std::wstring& staging);

// SHA-256 of a file's contents (the system's BCrypt provider); none when it
// cannot be read.
std::optional<std::array<uint8_t, 32>> FileSha256(const std::wstring& path, uint64_t* size,
                                                  DWORD* error);

}  // namespace quorva

#endif  // INSTALLER_ENGINE_PAYLOAD_STAGING_H_
