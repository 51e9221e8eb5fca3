// What the Flutter engine is created from: the application's files under one
// directory, the Dart entrypoint and its arguments, and the engine settings.

#ifndef FLUTTER_HOST_DART_BUNDLE_H_
#define FLUTTER_HOST_DART_BUNDLE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorva {

class DartBundle {
 public:
  // The files are |directory| followed by "\flutter_assets", "\icudtl.dat"
  // and "\app.so", taken as they are: nothing is made absolute or checked.
  explicit DartBundle(const std::wstring& directory);

  const std::wstring& asset_directory() const { return asset_directory_; }
  const std::wstring& icu_data_file() const { return icu_data_file_; }
  const std::wstring& aot_library_file() const { return aot_library_file_; }

  // Always empty: the engine runs the default entrypoint, main().
  const std::string& entrypoint_name() const { return entrypoint_name_; }

  // The UTF-8 arguments of the Dart entrypoint, in order.
  const std::vector<std::string>& entrypoint_arguments() const { return entrypoint_arguments_; }

  // Replaces the whole argument list.
  void SetEntrypointArguments(std::vector<std::string> arguments);

  // Always 0, 0, 0: the embedding's defaults.
  const std::array<int32_t, 3>& engine_settings() const { return engine_settings_; }

 private:
  std::wstring asset_directory_;
  std::wstring icu_data_file_;
  std::wstring aot_library_file_;
  std::string entrypoint_name_;
  std::vector<std::string> entrypoint_arguments_;
  std::array<int32_t, 3> engine_settings_{0, 0, 0};
};

}  // namespace quorva

#endif  // FLUTTER_HOST_DART_BUNDLE_H_
