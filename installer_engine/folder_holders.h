// Programs holding a tree the installer is about to rename. Windows refuses
// to rename a folder while a program has a file or folder inside it open
// (however it shares) or uses one as its working folder; opening each item
// for deletion without any sharing fails in exactly those cases, so the
// installer checks item by item before it renames, waits while anything is
// held, and names the holder where the Restart Manager knows it.

#ifndef INSTALLER_ENGINE_FOLDER_HOLDERS_H_
#define INSTALLER_ENGINE_FOLDER_HOLDERS_H_

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "installer_engine/run_context.h"

namespace quorva {

struct BusyItem {
  std::wstring path;
  DWORD error = ERROR_SUCCESS;
};

// The first file or folder of |trees| (each a folder; missing ones are
// skipped) that another program holds; none when all are free.
std::optional<BusyItem> FindBusyItem(const std::vector<std::wstring>& trees);

// Who holds |path| as far as the Restart Manager knows ("Name (process N)",
// several joined by ", "), else "another program".
std::wstring NameHolder(const std::wstring& path);

// Waits up to |seconds| (0: one look) until no item of |trees| is held,
// saying once what it waits for.
// None when all are free; else the item still held, and |holder| its
// holder's name.
std::optional<BusyItem> WaitForHolders(const std::vector<std::wstring>& trees, int seconds,
                                       const RunContext& run, std::wstring* holder);

}  // namespace quorva

#endif  // INSTALLER_ENGINE_FOLDER_HOLDERS_H_
