/*
 * Gets the running program out of a folder that is to be renamed or removed, can undo that, and
 * clears away what earlier runs left. MoveOwnImageOutOf returns the MovedImage that PutImageBack
 * takes. DeleteEarlierMovedImages finds old folders by name alone, so it must search the same two
 * places with the same prefix as the move uses.
 */
#include "installer_engine/self_move.h"

#include <vector>

#include "base/unique_resource.h"
#include "installer_engine/folder_operations.h"

namespace quorva {
namespace {

constexpr wchar_t kMovedPrefix[] = L"quorva-uninstall-";

std::wstring TemporaryFolder() {
  wchar_t path[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, path);
  return NormalizedFolder(std::wstring(path, length));
}

}  // namespace

std::wstring OwnImagePath() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A truncated path reports the full buffer size, so only a shorter length is complete;
    // otherwise the buffer grows from 260 to 520, 1040 and so on.
    if (length < path.size()) return std::wstring(path.data(), length);
    path.resize(path.size() * 2);
  }
}

MovedImage MoveOwnImageOutOf(const std::wstring& folder, DWORD* error) {
  *error = ERROR_SUCCESS;
  MovedImage moved;
  const std::wstring temporary = TemporaryFolder();
  const std::wstring image = OwnImagePath();
  if (!IsSameOrInside(image, folder)) {
    // Even with the image outside, a working folder inside the tree would keep it from being
    // renamed.
    SetCurrentDirectoryW(temporary.c_str());
    return moved;
  }
  // A rename stays on its volume: an install folder on another volume than
  // the temporary folder gets the copy beside it instead.
  for (const std::wstring& place : {temporary, ParentFolder(folder)}) {
    std::wstring own_folder;
    // Names look like "quorva-uninstall-1234-0"; a leftover under a reused process id moves on to
    // "-1". Another error, or a collision at attempt 101, ends the search.
    for (unsigned attempt = 0; own_folder.empty(); ++attempt) {
      std::wstring candidate = place + L"\\" + kMovedPrefix +
                               std::to_wstring(GetCurrentProcessId()) + L"-" +
                               std::to_wstring(attempt);
      if (CreateDirectoryW(candidate.c_str(), nullptr)) {
        own_folder = std::move(candidate);
      } else if (GetLastError() != ERROR_ALREADY_EXISTS || attempt > 100) {
        *error = GetLastError();
        return moved;
      }
    }
    const std::wstring target = own_folder + L"\\uninstall.exe";
    // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails with ERROR_NOT_SAME_DEVICE
    // instead of turning into a copy.
    if (MoveFileExW(image.c_str(), target.c_str(), 0)) {
      *error = ERROR_SUCCESS;
      SetCurrentDirectoryW(own_folder.c_str());
      moved.original = image;
      moved.moved_to = target;
      return moved;
    }
    *error = GetLastError();
    // The error is saved before this call, which can overwrite it.
    RemoveDirectoryW(own_folder.c_str());
    // Only a volume mismatch is worth trying the second place for.
    if (*error != ERROR_NOT_SAME_DEVICE) {
      break;
    }
  }
  SetCurrentDirectoryW(temporary.c_str());
  return moved;
}

DWORD PutImageBack(const MovedImage& moved) {
  // Nothing moved, the old folder gone, or the name taken again: each counts as success and leaves
  // the image where it is.
  if (moved.original.empty() || !IsFolder(ParentFolder(moved.original)) || Exists(moved.original)) {
    return ERROR_SUCCESS;
  }
  return MoveFileExW(moved.moved_to.c_str(), moved.original.c_str(), 0) ? ERROR_SUCCESS
                                                                        : GetLastError();
}

void DeleteEarlierMovedImages(const std::wstring& install_folder) {
  const std::wstring own = ParentFolder(OwnImagePath());
  for (const std::wstring& place : {TemporaryFolder(), ParentFolder(install_folder)}) {
    WIN32_FIND_DATAW found;
    UniqueFind search(FindFirstFileW((place + L"\\" + kMovedPrefix + L"*").c_str(), &found));
    if (!search) continue;
    do {
      const std::wstring path = place + L"\\" + found.cFileName;
      // Plain files that share the prefix are skipped, and so is the folder this process runs
      // from.
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !IsSameOrInside(own, path)) {
        DeleteTree(path);  // a copy still running stays
      }
    } while (FindNextFileW(search.get(), &found));
  }
}

}  // namespace quorva
