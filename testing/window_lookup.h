// Finding a top-level window of this test process, never one of another
// process of the same Wine prefix or desktop (tests run side by side, and
// the end-to-end hosts make windows of the same classes).

#ifndef TESTING_WINDOW_LOOKUP_H_
#define TESTING_WINDOW_LOOKUP_H_

#include <windows.h>

namespace quorva_testing {

// This process's first top-level window of |window_class| (and |title|, when
// given), or null.
inline HWND FindOwnWindow(const wchar_t* window_class, const wchar_t* title = nullptr) {
  HWND window = nullptr;
  while ((window = ::FindWindowExW(nullptr, window, window_class, title)) != nullptr) {
    DWORD process = 0;
    ::GetWindowThreadProcessId(window, &process);
    if (process == ::GetCurrentProcessId()) {
      return window;
    }
  }
  return nullptr;
}

}  // namespace quorva_testing

#endif  // TESTING_WINDOW_LOOKUP_H_
