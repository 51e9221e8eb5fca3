/*
 * Turns the argument list into EngineOptions or a reason for refusing it. The first argument picks
 * the kind of run, and a loop matches the rest one by one, refusing whatever it does not know for
 * that kind. Folder values are kept as typed during the loop and checked only after it, so a
 * missing option and a malformed one end in the same error.
 */
#include "installer_engine/engine_options.h"

#include <windows.h>

#include "installer_engine/folder_operations.h"

namespace quorva {
namespace {

bool TakeValue(const std::wstring& argument, const wchar_t* name, std::wstring* value) {
  const std::wstring prefix = std::wstring(name) + L"=";
  // "--folder=C:\App" yields "C:\App" and "--folder=" an empty value, while "--folder" alone does
  // not match and leaves |value| as it was.
  if (argument.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  *value = argument.substr(prefix.size());
  return true;
}

// "X:\..." made whole (no "." or ".." parts, no trailing separator); none
// for anything else (relative, drive-relative, UNC, device paths).
std::optional<std::wstring> AbsoluteFolder(const std::wstring& path) {
  // "C:App" fails at the third character, "\\server\share" at the first, and a second colon, as in
  // "C:\a:b", is refused too.
  if (path.size() < 3 || !iswalpha(path[0]) || path[1] != L':' ||
      (path[2] != L'\\' && path[2] != L'/') || path.find(L':', 2) != std::wstring::npos) {
    return std::nullopt;
  }
  wchar_t full[MAX_PATH * 4];
  const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH * 4, full, nullptr);
  // On success the length excludes the terminator; when the buffer is too small it is the size
  // needed, so a value from 1040 up means the path did not fit.
  if (length == 0 || length >= MAX_PATH * 4) {
    return std::nullopt;
  }
  std::wstring folder = NormalizedFolder(std::wstring(full, length));
  if (folder.size() <= 3) {
    return std::nullopt;  // a drive's root is never an install folder
  }
  return folder;
}

#if defined(QUORVA_INSTALLER_TEST_HOOKS)
std::optional<int> Seconds(const std::wstring& text) {
  // Six digits reach 999999 at most, so the sum below cannot overflow an int.
  if (text.empty() || text.size() > 6) return std::nullopt;
  int value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return value;
}

// A test build's shortened waits: "--test-<wait>=N" sets one of them; false
// for any other argument and for a value that is no number.
bool TakeTestWait(const std::wstring& argument, Waits* waits) {
  // Each name is paired with the Waits member it sets, so one loop serves them all.
  static constexpr struct {
    const wchar_t* name;
    int Waits::*wait;
  } kTestWaits[] = {
      {L"--test-lock-seconds", &Waits::lock_seconds},
      {L"--test-holder-seconds", &Waits::holder_seconds},
      {L"--test-app-exit-seconds", &Waits::app_exit_seconds},
      {L"--test-undo-rounds", &Waits::undo_rounds_silent},
      {L"--test-window-seconds", &Waits::window_seconds},
      {L"--test-watch-seconds", &Waits::watch_seconds},
  };
  std::wstring value;
  for (const auto& test_wait : kTestWaits) {
    if (TakeValue(argument, test_wait.name, &value)) {
      const std::optional<int> number = Seconds(value);
      // ParseEngineOptions then refuses the whole argument as not understood.
      if (!number) return false;
      waits->*test_wait.wait = *number;
      return true;
    }
  }
  return false;
}
#endif

}  // namespace

const wchar_t* UsageLine() {
  return L"Usage: uninstall.exe install --payload=<folder> --folder=<install folder> [--silent] "
         L"[--publisher=<name>] | uninstall.exe uninstall [--silent]";
}

std::optional<EngineOptions> ParseEngineOptions(const std::vector<std::wstring>& arguments,
                                                [[maybe_unused]] bool test_hooks,
                                                std::wstring* error) {
  auto fail = [&](std::wstring why) -> std::optional<EngineOptions> {
    *error = std::move(why);
    return std::nullopt;
  };
  if (arguments.empty() || (arguments[0] != L"install" && arguments[0] != L"uninstall")) {
    return fail(L"the first argument must be install or uninstall");
  }
  EngineOptions options;
  options.kind = arguments[0] == L"install" ? RunKind::kInstall : RunKind::kUninstall;
  const bool install = options.kind == RunKind::kInstall;
  std::wstring payload, folder, value;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::wstring& argument = arguments[i];
    // TakeValue stores the value while it is being tested, which is why two branches below are
    // empty. A repeated option overwrites the earlier one, and "uninstall --folder=..." reaches
    // the last branch and is refused.
    if (argument == L"--silent") {
      options.silent = true;
    } else if (install && TakeValue(argument, L"--payload", &payload)) {
    } else if (install && TakeValue(argument, L"--folder", &folder)) {
    } else if (install && TakeValue(argument, L"--publisher", &value)) {
      if (value.empty()) return fail(L"--publisher needs a name");
      options.publisher = value;
#if defined(QUORVA_INSTALLER_TEST_HOOKS)
    } else if (test_hooks && TakeTestWait(argument, &options.waits)) {
#endif
    } else {
      return fail(L"not understood: " + argument);
    }
  }
  if (install) {
    std::optional<std::wstring> payload_folder = AbsoluteFolder(payload);
    std::optional<std::wstring> install_folder = AbsoluteFolder(folder);
    if (!payload_folder) return fail(L"--payload needs an absolute folder (X:\\...)");
    if (!install_folder) return fail(L"--folder needs an absolute folder (X:\\...)");
    options.payload = *payload_folder;
    options.folder = *install_folder;
  }
  return options;
}

}  // namespace quorva
