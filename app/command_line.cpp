#include "app/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string_view>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"

namespace quorva {

namespace {

// CommandLineToArgvW hands out one block that LocalFree releases.
using ArgumentBlock = UniqueLocalMemory<wchar_t*>;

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
  const size_t units = ::wcsnlen(text, kMaxArgumentUnits);
  return WideToUtf8(std::wstring_view(text, units)).value_or(std::string());
}

}  // namespace quorva
