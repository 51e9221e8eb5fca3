/*
 * Carries what a run tells the outside world: its detail lines, its message boxes and, with the
 * test hooks built in, a log file and pause points steered by environment variables. The methods
 * keep nothing between calls; kind_ picks the caption, and silent_ decides whether Show opens a
 * box or answers at once.
 */
#include "installer_engine/run_context.h"

#include <string>

#include "base/logging.h"
#include "base/unique_resource.h"
#include "base/utf_conversion.h"

namespace quorva {
namespace {

#if defined(QUORVA_INSTALLER_TEST_HOOKS)
std::wstring EnvironmentValue(const wchar_t* name) {
  // The sizing call counts the terminating null and the second call does not: for "abc", size is 4
  // and length is 3. Should the value grow in between, length is at least size and the result is
  // empty.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) {
    return {};
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(length < size ? length : 0);
  return value;
}

void AppendToTestLog(const std::wstring& line) {
  const std::wstring log = EnvironmentValue(L"QUORVA_INSTALLER_LOG");
  if (log.empty()) {
    return;
  }
  // Append access puts each write at the end of the file, and shared writing lets another process
  // log to it too.
  const UniqueFileHandle file(CreateFileW(log.c_str(), FILE_APPEND_DATA,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
  const std::wstring text = line + L"\r\n";
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size() * sizeof(wchar_t)), &written,
            nullptr);
}
#endif

// Ties a hook to a scope, so that Show's relabelling ends with its one box.
struct WindowsHookTraits {
  using Handle = HHOOK;
  static bool IsValid(Handle hook) { return hook != nullptr; }
  static Handle NullHandle() { return nullptr; }
  static void Close(Handle hook) { UnhookWindowsHookEx(hook); }
};

// Names the one button of the box being shown "Retry": a wait that must go
// on has no Cancel, and Windows has no box of Retry alone.
LRESULT CALLBACK LabelOkAsRetry(int code, WPARAM wparam, LPARAM lparam) {
  // By activation the box's controls exist; a window without an IDOK control is left alone.
  if (code == HCBT_ACTIVATE) {
    if (HWND button = GetDlgItem(reinterpret_cast<HWND>(wparam), IDOK)) {
      SetWindowTextW(button, L"&Retry");
    }
  }
  // The hook's answer is passed on because a nonzero one would stop the window from being
  // activated.
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace

const wchar_t* RunContext::caption() const {
  return kind_ == RunKind::kInstall ? L"Quorva AI Setup" : L"Quorva AI Uninstall";
}

void RunContext::Say(const std::wstring& line) const {
  LogLine(WideToUtf8Lossy(line));
#if defined(QUORVA_INSTALLER_TEST_HOOKS)
  AppendToTestLog(line);
#endif
}

Outcome RunContext::Show(const std::wstring& text, Buttons buttons) const {
  switch (buttons) {
    case Buttons::kOk:
      if (!silent_) {
        MessageBoxW(nullptr, text.c_str(), caption(),
                    MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
      }
      return Outcome::kOk;
    case Buttons::kRetry:
      if (!silent_) {
        // Hooking this thread alone is enough, since MessageBoxW runs its box on the calling
        // thread.
        const UniqueResource<WindowsHookTraits> relabel(
            SetWindowsHookExW(WH_CBT, LabelOkAsRetry, nullptr, GetCurrentThreadId()));
        MessageBoxW(nullptr, text.c_str(), caption(),
                    MB_OK | MB_ICONEXCLAMATION | MB_SETFOREGROUND);
      }
      // The box's own answer is ignored. A silent caller gets kRetry without delay, so a loop
      // around it needs its own wait and limit.
      return Outcome::kRetry;
    case Buttons::kRetryCancel:
      if (silent_) {
        return Outcome::kCancel;
      }
      // Closing the box, or failing to show it, also counts as kCancel.
      return MessageBoxW(nullptr, text.c_str(), caption(),
                         MB_RETRYCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND) == IDRETRY
                 ? Outcome::kRetry
                 : Outcome::kCancel;
  }
  return Outcome::kCancel;
}

void RunContext::PausePoint([[maybe_unused]] const std::string& step) const {
#if defined(QUORVA_INSTALLER_TEST_HOOKS)
  const std::wstring name = Utf8ToWideLossy(step);
  // An unset variable reads as empty, so without the first test an empty step would match it and
  // pause.
  if (step.empty() || EnvironmentValue(L"QUORVA_INSTALLER_PAUSE_AT") != name) {
    return;
  }
  const std::wstring folder = EnvironmentValue(L"QUORVA_INSTALLER_PAUSE_DIR");
  const std::wstring reached = folder + L"\\" + name + L".reached";
  const std::wstring part = reached + L".part";
  {
    // The id goes into a ".part" file first, so whoever sees ".reached" finds it complete. The
    // block closes this unshared handle before the rename.
    const UniqueFileHandle file(CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
    const std::string id = std::to_string(GetCurrentProcessId());
    DWORD written = 0;
    WriteFile(file.get(), id.data(), static_cast<DWORD>(id.size()), &written, nullptr);
  }
  MoveFileExW(part.c_str(), reached.c_str(), MOVEFILE_REPLACE_EXISTING);
  const std::wstring go = folder + L"\\" + name + L".go";
  // There is no time limit: the run stays here until the file appears.
  while (GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES) {
    Sleep(20);
  }
#endif
}

std::wstring ErrorText(DWORD error) { return L"error " + std::to_wstring(error); }

bool HasTestHooks() {
#if defined(QUORVA_INSTALLER_TEST_HOOKS)
  return true;
#else
  return false;
#endif
}

}  // namespace quorva
