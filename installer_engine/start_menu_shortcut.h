// The Start-menu entry "Quorva AI" (the user's Programs folder), which
// starts the installed application with its install folder as working folder.
// The calling thread must have entered COM.

#ifndef INSTALLER_ENGINE_START_MENU_SHORTCUT_H_
#define INSTALLER_ENGINE_START_MENU_SHORTCUT_H_

#include <windows.h>

#include <optional>
#include <string>

namespace quorva {

// "<the user's Programs folder>\Quorva AI.lnk"; none when the system cannot
// say where that folder is.
std::optional<std::wstring> StartMenuShortcutPath();

// Writes (or rewrites) the shortcut at |shortcut| to "<folder>\quorva_ai.exe".
HRESULT WriteShortcut(const std::wstring& shortcut, const std::wstring& folder);

// Absent already counts as done.
DWORD DeleteShortcut(const std::wstring& shortcut);

// The program the shortcut at |shortcut| starts (as written, not resolved);
// none when it cannot be read.
std::optional<std::wstring> ShortcutTarget(const std::wstring& shortcut);

}  // namespace quorva

#endif  // INSTALLER_ENGINE_START_MENU_SHORTCUT_H_
