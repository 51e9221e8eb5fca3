// A title bar that follows the user's light or dark setting for applications.

#ifndef WINDOW_SYSTEM_THEME_H_
#define WINDOW_SYSTEM_THEME_H_

#include <windows.h>

// Reads "AppsUseLightTheme" and gives |window| a dark frame when it is 0, a
// light one for any other number. Leaves the frame alone when the value
// cannot be read as a DWORD.
void ApplySystemTheme(HWND window);

#endif  // WINDOW_SYSTEM_THEME_H_
