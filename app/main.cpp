// The entry point of quorva_ai.exe: isolates the process, hosts the Flutter
// application in its window and runs the message loop until the window is
// closed.

#include <windows.h>
#include <objbase.h>

#include <cstdlib>

#include "app/command_line.h"
#include "flutter_host/dart_bundle.h"
#include "flutter_host/flutter_window.h"

namespace quorva {
namespace {

constexpr wchar_t kApplicationTitle[] = L"Quorva AI";
constexpr wchar_t kIsolationFailedMessage[] = L"Nalix process isolation could not be initialized.";

// Puts this process into a job that terminates every process in it when its
// last handle is closed, so that whatever the application starts ends with
// it. The one way out is to ask for it by name at creation
// (CREATE_BREAKAWAY_FROM_JOB), which the update channel does for the
// installer it starts, so that the installer can outlive the host; no child
// leaves silently. The handle is never closed: the system closes it when the
// process ends, however it ends.
bool IsolateProcess() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    return false;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    return false;
  }
  return ::AssignProcessToJobObject(job, ::GetCurrentProcess()) != FALSE;
}

}  // namespace
}  // namespace quorva

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  if (!quorva::IsolateProcess()) {
    ::MessageBoxW(nullptr, quorva::kIsolationFailedMessage, quorva::kApplicationTitle,
                  MB_ICONERROR);
    return EXIT_FAILURE;
  }

  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  quorva::DartBundle bundle(L"data");
  bundle.SetEntrypointArguments(quorva::ReadCommandLineArguments());

  // Declared after the bundle, so it is destroyed first.
  quorva::FlutterWindow window(bundle);
  if (!window.CreateNativeWindow(quorva::kApplicationTitle, quorva::LogicalPoint(10, 10),
                                 quorva::LogicalSize(1280, 720))) {
    return EXIT_FAILURE;
  }
  window.SetQuitWhenDestroyed(true);

  MSG message;
  // GetMessageW returns -1 on an error; that ends the loop like a quit.
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  ::CoUninitialize();
  return EXIT_SUCCESS;
}
