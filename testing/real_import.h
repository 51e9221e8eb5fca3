// For tests that redirect an imported function through its import slot
// (`__imp_Name`): the real function, for a fake that forwards to it.

#ifndef TESTING_REAL_IMPORT_H_
#define TESTING_REAL_IMPORT_H_

#include <windows.h>

namespace quorva_testing {

// The function |name| exported by |module|, loading the module if need be
// (it stays loaded). Null when there is no such function.
template <typename Function>
Function RealImport(const wchar_t* module, const char* name) {
  HMODULE handle = ::GetModuleHandleW(module);
  if (handle == nullptr) handle = ::LoadLibraryW(module);
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(handle, name)));
}

}  // namespace quorva_testing

#endif  // TESTING_REAL_IMPORT_H_
