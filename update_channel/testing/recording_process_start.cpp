/*
 * Takes the place of the CreateProcessW import, notes each requested program, passes the call on
 * unchanged and notes the error when it fails. One mutex guards both lists, which only grow, and
 * the readers return copies.
 */
#include "update_channel/testing/recording_process_start.h"

#include <windows.h>

#include <mutex>

#include "testing/real_import.h"

namespace quorva_testing {
namespace {

std::mutex mutex;
std::vector<std::wstring> created;
std::vector<std::wstring> refused;

BOOL WINAPI RecordingCreateProcessW(LPCWSTR application, LPWSTR command_line,
                                    LPSECURITY_ATTRIBUTES process_attributes,
                                    LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles,
                                    DWORD creation_flags, LPVOID environment,
                                    LPCWSTR current_directory, LPSTARTUPINFOW startup,
                                    LPPROCESS_INFORMATION process) {
  {
    // Noted before the real call, so a refused start is listed too; the lock is released before
    // that call.
    std::lock_guard<std::mutex> hold(mutex);
    created.push_back(application != nullptr ? application : L"");
  }
  static const auto real =
      RealImport<decltype(&RecordingCreateProcessW)>(L"kernel32.dll", "CreateProcessW");
  const BOOL done =
      real(application, command_line, process_attributes, thread_attributes, inherit_handles,
           creation_flags, environment, current_directory, startup, process);
  if (!done) {
    // Read before the lock and the string building, which could change it, and set again below for
    // the caller.
    const DWORD error = GetLastError();
    {
      std::lock_guard<std::mutex> hold(mutex);
      refused.push_back(std::wstring(application != nullptr ? application : L"") + L": error " +
                        std::to_wstring(error));
    }
    SetLastError(error);
  }
  return done;
}

}  // namespace

std::vector<std::wstring> CreatedPrograms() {
  std::lock_guard<std::mutex> hold(mutex);
  return created;
}

std::vector<std::wstring> RefusedProcessStarts() {
  std::lock_guard<std::mutex> hold(mutex);
  return refused;
}

}  // namespace quorva_testing

extern "C" {
// Calls to a dllimport function go through a pointer of this name, so defining it here redirects
// them; C linkage keeps the name unmangled.
decltype(&quorva_testing::RecordingCreateProcessW) __imp_CreateProcessW =
    &quorva_testing::RecordingCreateProcessW;
}
