// A helper for the end-to-end tests, run under the same Wine prefix as the
// host: it finds the host's window by its class and either measures how long
// the window takes to answer or asks it to close.
//
//   ui_probe stall STOP-FILE
//                     every 5 ms, sends WM_NULL with SendMessageTimeoutW and
//                     times the round trip, until STOP-FILE exists or the
//                     window is gone; prints "longest_ms=<ms> samples=<n>"
//   ui_probe close    posts WM_CLOSE to the window
//
// Exit code 0 on success, 2 when no host window appeared within 60 s.

#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

constexpr wchar_t kWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

HWND WaitForHostWindow() {
  for (int attempt = 0; attempt < 6000; ++attempt) {
    HWND window = ::FindWindowW(kWindowClass, nullptr);
    if (window != nullptr) {
      return window;
    }
    ::Sleep(10);
  }
  return nullptr;
}

int MeasureStalls(HWND window, const wchar_t* stop_file) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  double longest_ms = 0;
  long samples = 0;
  while (::IsWindow(window) && ::GetFileAttributesW(stop_file) == INVALID_FILE_ATTRIBUTES) {
    LARGE_INTEGER before;
    LARGE_INTEGER after;
    DWORD_PTR answer = 0;
    ::QueryPerformanceCounter(&before);
    const LRESULT sent = ::SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer);
    ::QueryPerformanceCounter(&after);
    if (sent == 0 && !::IsWindow(window)) {
      break;  // the window went while the message waited
    }
    const double ms =
        1000.0 * static_cast<double>(after.QuadPart - before.QuadPart) / frequency.QuadPart;
    if (ms > longest_ms) {
      longest_ms = ms;
    }
    ++samples;
    ::Sleep(5);
  }
  std::printf("longest_ms=%.1f samples=%ld\n", longest_ms, samples);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ui_probe stall STOP-FILE | ui_probe close\n");
    return 1;
  }
  HWND window = WaitForHostWindow();
  if (window == nullptr) {
    std::fprintf(stderr, "no host window\n");
    return 2;
  }
  if (std::wcscmp(argv[1], L"stall") == 0 && argc == 3) {
    return MeasureStalls(window, argv[2]);
  }
  if (std::wcscmp(argv[1], L"close") == 0) {
    // A window found just as it goes (a host of an earlier run ending) takes
    // no message: look again for the one that is there.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (::PostMessageW(window, WM_CLOSE, 0, 0)) {
        return 0;
      }
      ::Sleep(10);
      window = WaitForHostWindow();
      if (window == nullptr) {
        break;
      }
    }
    std::fprintf(stderr, "WM_CLOSE not posted: error %lu\n", ::GetLastError());
    return 1;
  }
  std::fprintf(stderr, "usage: ui_probe stall STOP-FILE | ui_probe close\n");
  return 1;
}
