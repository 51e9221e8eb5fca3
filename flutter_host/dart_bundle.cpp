/*
 * Builds the engine's file paths by appending fixed names to one directory, so a directory ending
 * in a backslash yields two.
 */
#include "flutter_host/dart_bundle.h"

#include <utility>

namespace quorva {

DartBundle::DartBundle(const std::wstring& directory)
    : asset_directory_(directory + L"\\flutter_assets"),
      icu_data_file_(directory + L"\\icudtl.dat"),
      aot_library_file_(directory + L"\\app.so") {}

void DartBundle::SetEntrypointArguments(std::vector<std::string> arguments) {
  entrypoint_arguments_ = std::move(arguments);
}

}  // namespace quorva
