// A stand-in for quorva_ai.exe in the installer engine's tests: what it
// does comes from QUORVA_FAKE_APP (the engine passes its environment on):
//   exit N                  ends at once with N
//   window                  shows a window of the application's class and stays
//   window-then-exit MS N   shows it, ends with N (hex or decimal) MS later
//   hidden-window           makes that window but never shows it, and stays
//   no-window               shows nothing and stays

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND MakeWindow(HINSTANCE instance) {
  WNDCLASSW window_class = {};
  window_class.lpfnWndProc = WindowProcedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = L"FLUTTER_RUNNER_WIN32_WINDOW";
  RegisterClassW(&window_class);
  return CreateWindowExW(0, window_class.lpszClassName, L"Quorva AI", WS_OVERLAPPEDWINDOW, 10, 10,
                         200, 100, nullptr, nullptr, instance, nullptr);
}

void PumpFor(DWORD milliseconds) {
  const ULONGLONG end = GetTickCount64() + milliseconds;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    const ULONGLONG now = GetTickCount64();
    if (milliseconds != INFINITE && now >= end) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE,
                              milliseconds == INFINITE ? INFINITE : static_cast<DWORD>(end - now),
                              QS_ALLINPUT);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  wchar_t mode[256] = {};
  GetEnvironmentVariableW(L"QUORVA_FAKE_APP", mode, 256);
  wchar_t word[64] = {};
  long long first = 0;
  long long second = 0;
  swscanf(mode, L"%63ls %lli %lli", word, &first, &second);
  const std::wstring what = word;
  if (what == L"exit") {
    return static_cast<int>(first);
  }
  if (what == L"no-window") {
    Sleep(INFINITE);
  }
  HWND window = MakeWindow(instance);
  if (what == L"hidden-window") {
    PumpFor(INFINITE);
  }
  ShowWindow(window, SW_SHOWNORMAL);
  UpdateWindow(window);
  if (what == L"window-then-exit") {
    PumpFor(static_cast<DWORD>(first));
    ExitProcess(static_cast<UINT>(second));
  }
  PumpFor(INFINITE);
  return 0;
}
