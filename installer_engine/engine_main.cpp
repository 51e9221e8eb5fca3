// uninstall.exe: the installer engine's program (see engine_options.h for
// its command line and installer_run.h for what a run does).

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "base/logging.h"
#include "base/unique_resource.h"
#include "base/utf_conversion.h"
#include "installer_engine/engine_options.h"
#include "installer_engine/installer_run.h"
#include "installer_engine/run_context.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Never a working folder inside a tree the run renames.
  wchar_t temporary[MAX_PATH + 1] = {};
  if (GetTempPathW(MAX_PATH + 1, temporary) > 0) {
    SetCurrentDirectoryW(temporary);
  }

  int count = 0;
  quorva::UniqueLocalMemory<LPWSTR> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  std::vector<std::wstring> arguments;
  for (int i = 1; argv && i < count; ++i) arguments.emplace_back(argv.get()[i]);
  std::wstring error;
  std::optional<quorva::EngineOptions> options =
      quorva::ParseEngineOptions(arguments, quorva::HasTestHooks(), &error);
  if (!options) {
    quorva::LogLine("uninstall.exe: " + quorva::WideToUtf8Lossy(error));
    quorva::LogLine(quorva::WideToUtf8Lossy(quorva::UsageLine()));
    return quorva::kExitUsage;
  }

  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  const int exit_code = quorva::RunInstaller(*options);
  if (SUCCEEDED(com)) CoUninitialize();
  return exit_code;
}
