#include "app/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

#include "base/unique_resource.h"

namespace {

// CommandLineToArgvW hands out one block that LocalFree releases.
using ArgumentBlock = base::UniqueLocalMemory<wchar_t*>;

// No argument can be longer than the longest command line Windows accepts.
constexpr size_t kMaxArgumentUnits = 0x7FFF;

}  // namespace

std::vector<std::string> ReadCommandLineArguments() {
  int count = 0;
  ArgumentBlock block(::CommandLineToArgvW(::GetCommandLineW(), &count));
  if (!block) {
    return {};
  }
  wchar_t** argv = block.get();
  std::vector<std::string> arguments;
  // argv[0] is the program path, which the Dart side does not get. An
  // argument that does not convert stays in its place as an empty string.
  for (int i = 1; i < count; ++i) {
    arguments.push_back(WideToUtf8(argv[i]));
  }
  return arguments;
}

std::string WideToUtf8(const wchar_t* text) {
  if (text == nullptr) {
    return {};
  }
  const int units = static_cast<int>(::wcsnlen(text, kMaxArgumentUnits));
  const int size = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, nullptr, 0,
                                         nullptr, nullptr);
  if (size <= 0 || static_cast<size_t>(size) > std::string().max_size()) {
    return {};
  }
  std::string utf8(static_cast<size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, units, utf8.data(), size, nullptr,
                            nullptr) == 0) {
    return {};
  }
  return utf8;
}
