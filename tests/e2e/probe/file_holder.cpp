// A helper for the installer tests: holds a file or folder of a tree the way
// other programs do, until the process is ended.
//
//   file_holder [--seconds N] [HOW] PATH READY-FILE
//                 holds PATH, then creates READY-FILE and waits (N seconds,
//                 then lets go and ends with 0; by default until ended).
//                 HOW is one of
//     (none)            the file opened shared for reading only, as a virus
//                       scanner or an Explorer preview may (it cannot be
//                       written, deleted or renamed)
//     --share-all       the file opened sharing reading, writing and deletion
//     --folder          the folder opened as a program watching it does,
//                       sharing everything
//     --working-folder  the folder made this process's working folder
//
// Exit code 2 when PATH cannot be held or READY-FILE cannot be created.

#include <windows.h>

#include <cwchar>
#include <cwctype>

#include "base/unique_resource.h"

namespace {

int Usage() {
  std::fwprintf(
      stderr,
      L"usage: file_holder [--seconds N] [--share-all | --folder | --working-folder] PATH "
      L"READY-FILE\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  DWORD hold_ms = INFINITE;
  if (argc >= 3 && std::wcscmp(argv[1], L"--seconds") == 0) {
    if (!std::iswdigit(argv[2][0])) return Usage();
    hold_ms = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)) * 1000;
    argc -= 2;
    argv += 2;
  }
  if (argc != 3 && argc != 4) return Usage();
  const wchar_t* how = argc == 4 ? argv[1] : L"";
  const wchar_t* path = argv[argc - 2];
  const wchar_t* ready_file = argv[argc - 1];
  constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  quorva::UniqueFileHandle held;
  bool holding = false;
  if (std::wcscmp(how, L"") == 0) {
    held.reset(::CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    holding = static_cast<bool>(held);
  } else if (std::wcscmp(how, L"--share-all") == 0) {
    held.reset(::CreateFileW(path, GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    holding = static_cast<bool>(held);
  } else if (std::wcscmp(how, L"--folder") == 0) {
    held.reset(::CreateFileW(path, FILE_LIST_DIRECTORY, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    holding = static_cast<bool>(held);
  } else if (std::wcscmp(how, L"--working-folder") == 0) {
    holding = ::SetCurrentDirectoryW(path) != FALSE;
  } else {
    return Usage();
  }
  if (!holding) {
    std::fwprintf(stderr, L"cannot hold %ls: error %lu\n", path, ::GetLastError());
    return 2;
  }
  const quorva::UniqueFileHandle ready(::CreateFileW(ready_file, GENERIC_WRITE, 0, nullptr,
                                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!ready) {
    std::fwprintf(stderr, L"cannot create %ls: error %lu\n", ready_file, ::GetLastError());
    return 2;
  }
  ::Sleep(hold_ms);
  return 0;
}
