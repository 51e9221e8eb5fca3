/*
 * Reads a payload's manifest, copies the payload's files into a staging tree, checks the copies
 * against the manifest and flushes them to the disk. ReadManifest loads the text and hands it to
 * ParseManifest; the resulting Manifest then drives StageFiles, VerifyStaged and FlushStaged.
 * StageFiles has to run once for each StagingPart before the other two, since both expect every
 * listed file to be in the tree. The functions share no state beyond the Manifest and the folder
 * itself, and each stops at its first failure, leaving what was already staged in place.
 */
#include "installer_engine/payload_staging.h"

#include <bcrypt.h>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "installer_engine/folder_operations.h"
#include "installer_engine/run_context.h"

namespace quorva {
namespace {

// Gives UniqueResource the close call for an algorithm provider, so that every early return in
// FileSha256 releases it.
struct AlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle handle) { BCryptCloseAlgorithmProvider(handle, 0); }
};
struct HashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static bool IsValid(Handle handle) { return handle != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle handle) { BCryptDestroyHash(handle); }
};

// Turns one digit into its value, for example 'c' into 12; two of them make a byte in
// ParseManifest.
std::optional<uint8_t> HexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;  // upper case is not the manifest's form
}

// Splits the path at backslashes and refuses empty, "." and ".." parts, then refuses characters by
// value. "data\app.so" passes as "data" and "app.so"; "data\..\x" fails at its second part, and a
// doubled backslash fails as an empty part. The caller appends the path to both the payload and
// the staging folder, so it must not be rooted or climb upwards.
bool IsSafeRelativePath(const std::wstring& path) {
  if (path.empty() || path.front() == L'\\' || path.back() == L'\\') {
    return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(L'\\', start);
    const std::wstring part = path.substr(start, end == std::wstring::npos ? end : end - start);
    if (part.empty() || part == L"." || part == L"..") {
      return false;
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  for (wchar_t c : path) {
    // Drives, data streams, the other separator and names Windows cannot hold.
    if (c < 0x20 || c == L':' || c == L'/' || c == L'*' || c == L'?' || c == L'"' || c == L'<' ||
        c == L'>' || c == L'|') {
      return false;
    }
  }
  return true;
}

std::wstring LineError(size_t line, const wchar_t* what) {
  return L"line " + std::to_wstring(line) + L" of " + kManifestName + L": " + what;
}

// Compares ordinally and without regard to case, as Windows file names do, so a manifest spelling
// the name in other capitals still puts the file in the application's part.
bool IsApplication(const ManifestEntry& entry) {
  return CompareStringOrdinal(entry.path.c_str(), -1, kApplicationFile, -1, TRUE) == CSTR_EQUAL;
}

StagingResult Failure(const std::wstring& path, DWORD error, const std::wstring& detail) {
  StagingResult result;
  result.failed_path = path;
  result.error = error;
  result.detail = detail;
  return result;
}

// Makes the parent folder first because CopyFileW creates none. An existing target is overwritten,
// so a file left from an earlier staging does not stop the copy.
StagingResult CopyOne(const std::wstring& from, const std::wstring& to) {
  if (DWORD error = MakeFolderPath(ParentFolder(to)); error != ERROR_SUCCESS) {
    return Failure(to, error, L"its folder could not be made (" + ErrorText(error) + L")");
  }
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    const DWORD error = GetLastError();
    return Failure(to, error, L"could not be written (" + ErrorText(error) + L")");
  }
  return StagingResult{true, {}, ERROR_SUCCESS, {}};
}

}  // namespace

// Accepts lines of "<size> <sha-256> <path>", ended by LF or CRLF, the last one with or without an
// ending. Blank lines are skipped but still counted, so the number in an error matches the file.
// One bad line rejects the whole manifest; |error| may be null.
std::optional<Manifest> ParseManifest(const std::string& text, std::wstring* error) {
  Manifest manifest;
  size_t number = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The byte order mark goes before the digit check, which would otherwise report "no size" for
    // the first line.
    if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    if (line.empty()) continue;

    ManifestEntry entry;
    size_t at = 0;
    if (at >= line.size() || line[at] < '0' || line[at] > '9') {
      if (error) *error = LineError(number, L"no size");
      return std::nullopt;
    }
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
      const uint64_t digit = static_cast<uint64_t>(line[at] - '0');
      // Tests before multiplying, so the value cannot wrap: 18446744073709551615 is still
      // accepted, while the same number ending in 6 is refused.
      if (entry.size > (UINT64_MAX - digit) / 10) {
        if (error) *error = LineError(number, L"the size is too large");
        return std::nullopt;
      }
      entry.size = entry.size * 10 + digit;
      ++at;
    }
    // Here |at| is the space after the size. With a size of "12" it is 2, the digest fills 3 to
    // 66, the second space is at 67 and the path starts at 68; a line ending at 67 has no path and
    // is refused. The length test comes first so that the indexing stays within the line.
    if (at + 1 + 64 + 1 >= line.size() || line[at] != ' ' || line[at + 65] != ' ') {
      if (error) *error = LineError(number, L"not \"<size> <sha-256> <path>\"");
      return std::nullopt;
    }
    ++at;
    for (size_t i = 0; i < 32; ++i) {
      const std::optional<uint8_t> high = HexDigit(line[at + 2 * i]);
      const std::optional<uint8_t> low = HexDigit(line[at + 2 * i + 1]);
      if (!high || !low) {
        if (error) *error = LineError(number, L"the SHA-256 is not 64 lower-case hex digits");
        return std::nullopt;
      }
      // The first digit is the high half: "a7" gives 10 * 16 + 7 = 167.
      entry.sha256[i] = static_cast<uint8_t>(*high << 4 | *low);
    }
    std::optional<std::wstring> path = Utf8ToWide(line.substr(at + 65));
    if (!path || !IsSafeRelativePath(*path)) {
      if (error) *error = LineError(number, L"the path is not a relative path inside the payload");
      return std::nullopt;
    }
    entry.path = std::move(*path);
    // Unsigned addition wraps, so a sum smaller than the old total means overflow.
    if (manifest.total_bytes + entry.size < manifest.total_bytes) {
      if (error) *error = LineError(number, L"the sizes add up to too much");
      return std::nullopt;
    }
    manifest.total_bytes += entry.size;
    manifest.files.push_back(std::move(entry));
  }
  // StageFiles copies the manifest as well, so its own bytes count towards the total.
  manifest.total_bytes += text.size();
  return manifest;
}

std::optional<Manifest> ReadManifest(const std::wstring& payload, std::wstring* error) {
  const std::wstring path = payload + L"\\" + kManifestName;
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    if (error) *error = path + L" could not be opened (" + ErrorText(GetLastError()) + L")";
    return std::nullopt;
  }
  LARGE_INTEGER size = {};
  // A manifest of exactly 16 MiB still passes. The limit bounds the allocation below and keeps the
  // size within the DWORD that ReadFile takes.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart > 16 * 1024 * 1024) {
    if (error) *error = path + L" could not be read";
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file skips the read and parses to a manifest without files. A read shorter than the
  // size found above counts as a failure.
  if (!text.empty() &&
      (!ReadFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &read, nullptr) ||
       read != text.size())) {
    if (error) *error = path + L" could not be read (" + ErrorText(GetLastError()) + L")";
    return std::nullopt;
  }
  return ParseManifest(text, error);
}

StagingResult StageFiles(const Manifest& manifest, const std::wstring& payload,
                         const std::wstring& staging, StagingPart part) {
  if (DWORD error = MakeFolderPath(staging); error != ERROR_SUCCESS) {
    return Failure(staging, error, L"could not be made (" + ErrorText(error) + L")");
  }
  for (const ManifestEntry& entry : manifest.files) {
    // Copies an entry only when both sides agree: "data\app.so" is skipped in the kApplication
    // pass (false against true) and copied in the kTheRest pass (false against false).
    if (IsApplication(entry) != (part == StagingPart::kApplication)) {
      continue;
    }
    StagingResult copied = CopyOne(payload + L"\\" + entry.path, staging + L"\\" + entry.path);
    if (!copied.done) return copied;
  }
  // The manifest goes last, so in this pass it appears only after the other files were copied.
  if (part == StagingPart::kTheRest) {
    return CopyOne(payload + L"\\" + kManifestName, staging + L"\\" + kManifestName);
  }
  return StagingResult{true, {}, ERROR_SUCCESS, {}};
}

// Reads the file in blocks of 1 MiB, so memory use does not grow with its size. |size| is the
// number of bytes hashed rather than the folder's figure, so it describes the same data as the
// digest; it is set only on success. An empty file yields size 0 and the digest of no data.
std::optional<std::array<uint8_t, 32>> FileSha256(const std::wstring& path, uint64_t* size,
                                                  DWORD* error) {
  UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    if (error) *error = GetLastError();
    return std::nullopt;
  }
  BCRYPT_ALG_HANDLE raw_algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&raw_algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    // BCrypt functions return a status and do not set the last error, so a fixed code stands for
    // their failures.
    if (error) *error = ERROR_NOT_SUPPORTED;
    return std::nullopt;
  }
  UniqueResource<AlgorithmTraits> algorithm(raw_algorithm);
  BCRYPT_HASH_HANDLE raw_hash = nullptr;
  if (BCryptCreateHash(algorithm.get(), &raw_hash, nullptr, 0, nullptr, 0, 0) != 0) {
    if (error) *error = ERROR_NOT_SUPPORTED;
    return std::nullopt;
  }
  // Declared after |algorithm|, so it is destroyed first; the hash must go before its provider is
  // closed.
  UniqueResource<HashTraits> hash(raw_hash);
  std::vector<UCHAR> buffer(1 << 20);
  uint64_t total = 0;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) {
      if (error) *error = GetLastError();
      return std::nullopt;
    }
    if (read == 0) break;
    total += read;
    if (BCryptHashData(hash.get(), buffer.data(), read, 0) != 0) {
      if (error) *error = ERROR_NOT_SUPPORTED;
      return std::nullopt;
    }
  }
  std::array<uint8_t, 32> digest = {};
  if (BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0) != 0) {
    if (error) *error = ERROR_NOT_SUPPORTED;
    return std::nullopt;
  }
  if (size) *size = total;
  return digest;
}

StagingResult VerifyStaged(const Manifest& manifest, const std::wstring& staging) {
  for (const ManifestEntry& entry : manifest.files) {
    const std::wstring path = staging + L"\\" + entry.path;
    uint64_t size = 0;
    DWORD error = ERROR_SUCCESS;
    std::optional<std::array<uint8_t, 32>> digest = FileSha256(path, &size, &error);
    if (!digest) {
      return Failure(path, error, L"could not be read (" + ErrorText(error) + L")");
    }
    // The size is compared first because it gives the more telling message for a truncated copy.
    // Both mismatches carry ERROR_SUCCESS, as no system call failed; |done| and |detail| tell the
    // caller.
    if (size != entry.size) {
      return Failure(
          path, ERROR_SUCCESS,
          std::to_wstring(entry.size) + L" bytes expected, " + std::to_wstring(size) + L" found");
    }
    if (*digest != entry.sha256) {
      return Failure(path, ERROR_SUCCESS, L"its SHA-256 differs from the manifest's");
    }
  }
  return StagingResult{true, {}, ERROR_SUCCESS, {}};
}

StagingResult FlushStaged(const Manifest& manifest, const std::wstring& staging) {
  auto flush = [](const std::wstring& path) -> StagingResult {
    // FlushFileBuffers needs a handle with write access, although nothing is written here.
    UniqueFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file || !FlushFileBuffers(file.get())) {
      const DWORD error = GetLastError();
      return Failure(path, error, L"could not be written to the disk (" + ErrorText(error) + L")");
    }
    return StagingResult{true, {}, ERROR_SUCCESS, {}};
  };
  for (const ManifestEntry& entry : manifest.files) {
    StagingResult flushed = flush(staging + L"\\" + entry.path);
    if (!flushed.done) return flushed;
  }
  // Flushed separately because StageFiles copies the manifest without needing an entry for it.
  return flush(staging + L"\\" + kManifestName);
}

}  // namespace quorva
