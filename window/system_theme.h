// A title bar that follows the user's light or dark setting for applications.

#ifndef WINDOW_SYSTEM_THEME_H_
#define WINDOW_SYSTEM_THEME_H_

#include <windows.h>

namespace quorva {

// Reads "AppsUseLightTheme" and gives |window| a dark frame when it is 0, a
// light one for any other number. Leaves the frame alone when the value
// cannot be read as a DWORD. While a high-contrast theme is on the frame is
// always light (the theme then colours it), whatever the value says. Where
// the system refuses the dark-mode attribute (Windows 10 before 20H1), its
// older number is set instead.
void ApplySystemTheme(HWND window);

}  // namespace quorva

#endif  // WINDOW_SYSTEM_THEME_H_
