// The uninstaller is the "uninstall.exe" inside the folder it removes. Before
// it renames that folder it moves its own running image out (Windows lets a
// running program's image file be renamed on the same volume) to a folder of
// its own under the temporary folder, and leaves the tree as working folder.
// (An install folder on another volume gets that folder beside it instead:
// a rename cannot leave its volume.) A later run of the engine deletes such
// folders once nothing runs from them.

#ifndef INSTALLER_ENGINE_SELF_MOVE_H_
#define INSTALLER_ENGINE_SELF_MOVE_H_

#include <windows.h>

#include <string>

namespace quorva {

// This program's own path.
std::wstring OwnImagePath();

// Where a moved image went, to put it back when nothing was removed.
struct MovedImage {
  std::wstring original;  // empty: nothing was moved
  std::wstring moved_to;
};

// Moves this program's image out of |folder| when it lies inside it
// (MovedImage::original empty otherwise) and makes the temporary folder the
// working folder. |error| is set when the move failed.
MovedImage MoveOwnImageOutOf(const std::wstring& folder, DWORD* error);

// Moves the image back where it came from (when the folder it left is still
// there and holds nothing of that name).
DWORD PutImageBack(const MovedImage& moved);

// Deletes the folders earlier runs moved their images to (for the install
// folder |install_folder|); those still running are left.
void DeleteEarlierMovedImages(const std::wstring& install_folder);

}  // namespace quorva

#endif  // INSTALLER_ENGINE_SELF_MOVE_H_
