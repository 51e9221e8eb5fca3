/*
 * Finds the first item in a set of folder trees that cannot be opened for deletion, and names the
 * programs using it. The scan goes depth first, each item tested before what lies below it, and
 * stops at the first busy one. WaitForHolders repeats the whole scan until nothing is found busy
 * or the time is up; the Restart Manager is asked only for the names to show, not to decide
 * whether an item is held.
 */
#include "installer_engine/folder_holders.h"

#include <restartmanager.h>

#include <algorithm>

#include "base/unique_resource.h"
#include "installer_engine/folder_operations.h"

namespace quorva {
namespace {

struct RestartManagerSessionTraits {
  using Handle = DWORD;
  static bool IsValid(Handle session) { return session != kNone; }
  static Handle NullHandle() { return kNone; }
  static void Close(Handle session) { RmEndSession(session); }
  // The empty state is not zero, so a session numbered 0 still counts as valid.
  static constexpr DWORD kNone = 0xFFFFFFFF;
};
using UniqueRestartManagerSession = UniqueResource<RestartManagerSessionTraits>;

// Whether another program holds |path|: opened for deletion without sharing.
std::optional<DWORD> HeldError(const std::wstring& path) {
  // Backup semantics let a folder be opened, and the reparse flag opens a link itself instead of
  // its target. The handle is closed on return, so the answer holds only for that moment.
  UniqueFileHandle item(CreateFileW(path.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  if (item) {
    return std::nullopt;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    return std::nullopt;  // gone meanwhile: nobody holds it
  }
  return error;
}

std::optional<BusyItem> FindBusyBelow(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  UniqueFind search(FindFirstFileW((folder + L"\\*").c_str(), &found));
  if (!search) {
    return std::nullopt;
  }
  do {
    const std::wstring name = found.cFileName;
    // Entering "." would list the same folder without end.
    if (name == L"." || name == L"..") {
      continue;
    }
    const std::wstring path = folder + L"\\" + name;
    if (std::optional<DWORD> error = HeldError(path)) {
      return BusyItem{path, *error};
    }
    // A junction or link was tested above as an item but is not entered, so the scan stays inside
    // the tree.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      if (std::optional<BusyItem> below = FindBusyBelow(path)) {
        return below;
      }
    }
  } while (FindNextFileW(search.get(), &found));
  return std::nullopt;
}

}  // namespace

std::optional<BusyItem> FindBusyItem(const std::vector<std::wstring>& trees) {
  for (const std::wstring& tree : trees) {
    if (!IsFolder(tree)) {
      continue;
    }
    if (std::optional<DWORD> error = HeldError(tree)) {
      return BusyItem{tree, *error};
    }
    if (std::optional<BusyItem> below = FindBusyBelow(tree)) {
      return below;
    }
  }
  return std::nullopt;
}

std::wstring NameHolder(const std::wstring& path) {
  std::wstring names;
  DWORD raw_session = RestartManagerSessionTraits::kNone;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (RmStartSession(&raw_session, 0, key) == ERROR_SUCCESS) {
    UniqueRestartManagerSession session(raw_session);
    LPCWSTR files[] = {path.c_str()};
    if (RmRegisterResources(session.get(), 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
      // Room for eight programs; with more, RmGetList reports ERROR_MORE_DATA and the general
      // "another program" is returned.
      std::vector<RM_PROCESS_INFO> processes(8);
      UINT needed = 0;
      UINT count = static_cast<UINT>(processes.size());
      DWORD reasons = 0;
      if (RmGetList(session.get(), &needed, &count, processes.data(), &reasons) == ERROR_SUCCESS) {
        count = std::min<UINT>(count, static_cast<UINT>(processes.size()));
        for (UINT i = 0; i < count; ++i) {
          const RM_PROCESS_INFO& process = processes[i];
          std::wstring name(process.strAppName,
                            wcsnlen(process.strAppName, CCH_RM_MAX_APP_NAME + 1));
          if (process.Process.dwProcessId == 0 || name.empty()) {
            continue;
          }
          if (!names.empty()) names += L", ";
          names += name + L" (process " + std::to_wstring(process.Process.dwProcessId) + L")";
        }
      }
    }
  }
  return names.empty() ? L"another program" : names;
}

std::optional<BusyItem> WaitForHolders(const std::vector<std::wstring>& trees, int seconds,
                                       const RunContext& run, std::wstring* holder) {
  const ULONGLONG started = GetTickCount64();
  // |said| turns true after the first pass, so the message appears once even if a different item
  // is the busy one later.
  for (bool said = false;; said = true) {
    std::optional<BusyItem> busy = FindBusyItem(trees);
    if (!busy) {
      return std::nullopt;
    }
    if (seconds > 0 && !said) {
      run.Say(L"Waiting: " + busy->path + L" is in use by " + NameHolder(busy->path) + L" (" +
              ErrorText(busy->error) + L").");
    }
    // With |seconds| 0 there is one scan and no message, and a busy item is returned at once;
    // |holder| is set only on this path.
    if (GetTickCount64() - started >= static_cast<ULONGLONG>(seconds) * 1000) {
      *holder = NameHolder(busy->path);
      return busy;
    }
    Sleep(kPollMilliseconds);
  }
}

}  // namespace quorva
