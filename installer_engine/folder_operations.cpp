/*
 * Plain Win32 path arithmetic and tree walks; nothing is kept between calls, and a failure comes
 * back in the return value. MakeFolderPath climbs to the nearest existing folder and creates
 * downwards from there. DeleteTree and TreeBytes descend by recursion and do not enter links.
 * IsSameOrInside compares normalised paths, so the kind of separator and a trailing one make no
 * difference.
 */
#include "installer_engine/folder_operations.h"

#include "base/unique_resource.h"

namespace quorva {
namespace {

// FindFirstFileW lists "." and ".." too; a walk entering them would loop or climb out of the tree.
// The match is exact, so ".git" is an ordinary name.
bool IsDotOrDotDot(const wchar_t* name) {
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

}  // namespace

std::wstring ParentFolder(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

std::wstring NormalizedFolder(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  // Stops at three characters so that "C:\" keeps its backslash: "C:" would mean the drive's
  // current folder.
  while (path.size() > 3 && path.back() == L'\\') {
    path.pop_back();
  }
  return path;
}

bool IsSameOrInside(const std::wstring& inner, const std::wstring& outer) {
  const std::wstring a = NormalizedFolder(inner);
  const std::wstring b = NormalizedFolder(outer);
  if (a.size() < b.size() || b.empty()) {
    return false;
  }
  if (CompareStringOrdinal(a.c_str(), static_cast<int>(b.size()), b.c_str(),
                           static_cast<int>(b.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  // An equal prefix is not enough: "C:\P\Quorva AI.staging" starts with "C:\P\Quorva AI", but a
  // dot follows, so it lies outside. When |b| is a drive's root, its own backslash is already the
  // separator.
  return a.size() == b.size() || a[b.size()] == L'\\' || b.back() == L'\\';
}

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD MakeFolderPath(const std::wstring& folder) {
  if (folder.empty() || IsFolder(folder)) {
    return ERROR_SUCCESS;
  }
  const std::wstring parent = ParentFolder(folder);
  // The climb ends at a bare "C:", which cannot be created: for "C:\P\Q" it makes "C:\P" first and
  // leaves the drive alone.
  if (!parent.empty() && parent != folder && !(parent.size() == 2 && parent[1] == L':')) {
    if (DWORD error = MakeFolderPath(parent); error != ERROR_SUCCESS) {
      return error;
    }
  }
  if (CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) {
    // The system reports ERROR_ALREADY_EXISTS for a file of that name as well, so only a real
    // folder counts as success.
    return IsFolder(folder) ? ERROR_SUCCESS : ERROR_DIRECTORY;
  }
  return GetLastError();
}

bool IsEmptyFolder(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) {
    return true;
  }
  do {
    if (!IsDotOrDotDot(found.cFileName)) {
      return false;
    }
  } while (FindNextFileW(search.get(), &found));
  return true;
}

DWORD DeleteTree(const std::wstring& folder, std::wstring* failed) {
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return ERROR_SUCCESS;
    }
    if (failed) *failed = folder;
    return error;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    if (failed) *failed = folder;
    return ERROR_DIRECTORY;
  }
  DWORD first_error = ERROR_SUCCESS;
  // Keeps the first failure only; otherwise the "not empty" errors of the folders above would hide
  // the file that caused them.
  auto note = [&](const std::wstring& path, DWORD error) {
    if (first_error == ERROR_SUCCESS) {
      first_error = error;
      if (failed) *failed = path;
    }
  };
  // A link (junction, symbolic link) is removed as itself, never entered.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found;
    UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
    if (search) {
      do {
        if (IsDotOrDotDot(found.cFileName)) {
          continue;
        }
        const std::wstring path = folder + L"\\" + found.cFileName;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          std::wstring inner;
          if (DWORD error = DeleteTree(path, &inner); error != ERROR_SUCCESS) {
            note(inner, error);
          }
        } else {
          // DeleteFileW refuses a read-only file, so the attribute is cleared first.
          if (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
            SetFileAttributesW(path.c_str(), found.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
          }
          if (!DeleteFileW(path.c_str())) {
            note(path, GetLastError());
          }
        }
      } while (FindNextFileW(search.get(), &found));
    }
  }
  // Tried even after a failure inside, where it fails too and note() drops the error. For a link
  // it removes the link itself.
  if (!RemoveDirectoryW(folder.c_str())) {
    note(folder, GetLastError());
  }
  return first_error;
}

uint64_t TreeBytes(const std::wstring& folder) {
  uint64_t total = 0;
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) {
    return 0;
  }
  do {
    if (IsDotOrDotDot(found.cFileName)) {
      continue;
    }
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        total += TreeBytes(folder + L"\\" + found.cFileName);
      }
    } else {
      // Widened before the shift, as shifting a 32-bit value by 32 is undefined. High 1 and low 0
      // give 4294967296 bytes.
      total += (uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    }
  } while (FindNextFileW(search.get(), &found));
  return total;
}

std::optional<uint64_t> FreeBytes(const std::wstring& folder) {
  ULARGE_INTEGER available = {};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) {
    return std::nullopt;
  }
  return available.QuadPart;
}

DWORD Rename(const std::wstring& from, const std::wstring& to) {
  // With no flags the call neither replaces an existing target nor falls back to copying across
  // volumes.
  return MoveFileExW(from.c_str(), to.c_str(), 0) ? ERROR_SUCCESS : GetLastError();
}

}  // namespace quorva
