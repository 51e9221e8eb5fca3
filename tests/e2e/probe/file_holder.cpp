// A helper for the installer tests: holds a file open the way a virus
// scanner or an Explorer preview may, shared for reading only (so it cannot
// be written, deleted or renamed), until the process is ended.
//
//   file_holder FILE READY-FILE
//                 opens FILE, then creates READY-FILE and waits
//
// Exit code 2 when FILE cannot be opened or READY-FILE cannot be created.

#include <windows.h>

#include <cwchar>

#include "base/unique_resource.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fwprintf(stderr, L"usage: file_holder FILE READY-FILE\n");
    return 2;
  }
  const base::UniqueFileHandle held(::CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!held) {
    std::fwprintf(stderr, L"cannot open %ls: error %lu\n", argv[1], ::GetLastError());
    return 2;
  }
  const base::UniqueFileHandle ready(::CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!ready) {
    std::fwprintf(stderr, L"cannot create %ls: error %lu\n", argv[2], ::GetLastError());
    return 2;
  }
  ::Sleep(INFINITE);
  return 0;
}
