// Folders and files of an install: paths, making, measuring and deleting
// trees, free space, and a bare rename. Each returns the system's error
// (ERROR_SUCCESS when done).

#ifndef INSTALLER_ENGINE_FOLDER_OPERATIONS_H_
#define INSTALLER_ENGINE_FOLDER_OPERATIONS_H_

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/unique_resource.h"

namespace quorva {

// A search of FindFirstFileW.
struct FindTraits {
  using Handle = HANDLE;
  static bool IsValid(Handle handle) { return handle != INVALID_HANDLE_VALUE && handle != nullptr; }
  static Handle NullHandle() { return INVALID_HANDLE_VALUE; }
  static void Close(Handle handle) { FindClose(handle); }
};
using UniqueFind = UniqueResource<FindTraits>;

// "C:\a\b" -> "C:\a"; a path without a separator -> "".
std::wstring ParentFolder(const std::wstring& path);

// |path| with every separator as a backslash and none at its end.
std::wstring NormalizedFolder(std::wstring path);

// Whether |inner| is |outer| or lies inside it (case ignored, as the file
// system does).
bool IsSameOrInside(const std::wstring& inner, const std::wstring& outer);

bool IsFolder(const std::wstring& path);
bool Exists(const std::wstring& path);

// Makes |folder| and every missing folder above it.
DWORD MakeFolderPath(const std::wstring& folder);

// Whether |folder| holds anything at all.
bool IsEmptyFolder(const std::wstring& folder);

// Deletes the folder |folder| with everything in it. A link inside is
// removed, never followed. Nothing there: done. A file at |folder| is left
// alone (ERROR_DIRECTORY): only folders are deleted as trees. On failure,
// |failed| (when given) names the first item that could not be deleted.
DWORD DeleteTree(const std::wstring& folder, std::wstring* failed = nullptr);

// The bytes of all files under |folder|.
uint64_t TreeBytes(const std::wstring& folder);

// The bytes this user may still write on the volume of |folder|; none when
// the system cannot say.
std::optional<uint64_t> FreeBytes(const std::wstring& folder);

// One rename of a file or folder on the same volume, no retry.
DWORD Rename(const std::wstring& from, const std::wstring& to);

}  // namespace quorva

#endif  // INSTALLER_ENGINE_FOLDER_OPERATIONS_H_
