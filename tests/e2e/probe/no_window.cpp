// A stand-in for a next version that starts but never shows its window (on
// Windows, what a program lacking a library looks like while the loader's
// error dialog waits): it runs until it is ended, creating no window.

#include <windows.h>

int wmain() {
  ::Sleep(INFINITE);
  return 0;
}
