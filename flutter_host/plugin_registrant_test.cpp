#include "flutter_host/plugin_registrant.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "flutter_host/dart_bundle.h"
#include "flutter_host/flutter_engine.h"

using quorva::DartBundle;
using quorva::RegisterAllPlugins;

namespace {

// Which registration function was called, with which registrar.
using Registration = std::pair<std::string, FlutterDesktopPluginRegistrarRef>;
std::vector<Registration> registrations;

FlutterDesktopPluginRegistrarRef RegistrarNumber(uintptr_t number) {
  return reinterpret_cast<FlutterDesktopPluginRegistrarRef>(number);
}

}  // namespace

// The plugin libraries' registration functions, replaced through their import
// slots: the test needs none of the libraries.
extern "C" {
void FakeSecureStorageRegister(FlutterDesktopPluginRegistrarRef registrar) {
  registrations.emplace_back("FlutterSecureStorageWindowsPluginRegisterWithRegistrar", registrar);
}
void FakeScreenRetrieverRegister(FlutterDesktopPluginRegistrarRef registrar) {
  registrations.emplace_back("ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar", registrar);
}
void FakeUrlLauncherRegister(FlutterDesktopPluginRegistrarRef registrar) {
  registrations.emplace_back("UrlLauncherWindowsRegisterWithRegistrar", registrar);
}
void FakeWindowManagerRegister(FlutterDesktopPluginRegistrarRef registrar) {
  registrations.emplace_back("WindowManagerPluginRegisterWithRegistrar", registrar);
}
FlutterDesktopEngineRef FakeEngineCreate(const FlutterDesktopEngineProperties*) { return nullptr; }

decltype(&FakeSecureStorageRegister) __imp_FlutterSecureStorageWindowsPluginRegisterWithRegistrar =
    &FakeSecureStorageRegister;
decltype(&FakeScreenRetrieverRegister) __imp_ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar =
    &FakeScreenRetrieverRegister;
decltype(&FakeUrlLauncherRegister) __imp_UrlLauncherWindowsRegisterWithRegistrar =
    &FakeUrlLauncherRegister;
decltype(&FakeWindowManagerRegister) __imp_WindowManagerPluginRegisterWithRegistrar =
    &FakeWindowManagerRegister;
// An engine object without an engine handle.
decltype(&FakeEngineCreate) __imp_FlutterDesktopEngineCreate = &FakeEngineCreate;
}

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives the registrars it was set up with and records every lookup.
class FakeRegistry : public flutter::PluginRegistry {
 public:
  explicit FakeRegistry(std::map<std::string, FlutterDesktopPluginRegistrarRef> registrars)
      : registrars_(std::move(registrars)) {}

  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& name) override {
    lookups.push_back(name);
    auto found = registrars_.find(name);
    return found != registrars_.end() ? found->second : nullptr;
  }

  std::vector<std::string> lookups;

 private:
  std::map<std::string, FlutterDesktopPluginRegistrarRef> registrars_;
};

class PluginRegistrantTest : public ::testing::Test {
 protected:
  void SetUp() override { registrations.clear(); }
};

TEST_F(PluginRegistrantTest, RegistersEachPluginWithARegistrarOnceInOrderWithThatRegistrar) {
  struct Case {
    const char* label;
    std::map<std::string, FlutterDesktopPluginRegistrarRef> registrars;
    std::vector<Registration> expected;
  };
  const Case cases[] = {
      {"all present",
       {{"FlutterSecureStorageWindowsPlugin", RegistrarNumber(0x11)},
        {"ScreenRetrieverWindowsPluginCApi", RegistrarNumber(0x22)},
        {"UrlLauncherWindows", RegistrarNumber(0x33)},
        {"WindowManagerPlugin", RegistrarNumber(0x44)}},
       {{"FlutterSecureStorageWindowsPluginRegisterWithRegistrar", RegistrarNumber(0x11)},
        {"ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar", RegistrarNumber(0x22)},
        {"UrlLauncherWindowsRegisterWithRegistrar", RegistrarNumber(0x33)},
        {"WindowManagerPluginRegisterWithRegistrar", RegistrarNumber(0x44)}}},
      // A plugin without a registrar is skipped; the others still register.
      {"no registrar at all", {}, {}},
      {"first and last missing",
       {{"ScreenRetrieverWindowsPluginCApi", RegistrarNumber(0x22)},
        {"UrlLauncherWindows", RegistrarNumber(0x33)}},
       {{"ScreenRetrieverWindowsPluginCApiRegisterWithRegistrar", RegistrarNumber(0x22)},
        {"UrlLauncherWindowsRegisterWithRegistrar", RegistrarNumber(0x33)}}},
      {"only the last",
       {{"WindowManagerPlugin", RegistrarNumber(0x44)}},
       {{"WindowManagerPluginRegisterWithRegistrar", RegistrarNumber(0x44)}}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    registrations.clear();
    FakeRegistry registry(test_case.registrars);

    RegisterAllPlugins(&registry);

    // Every plugin is asked for once, in order, whatever is missing.
    EXPECT_THAT(registry.lookups,
                ElementsAre("FlutterSecureStorageWindowsPlugin", "ScreenRetrieverWindowsPluginCApi",
                            "UrlLauncherWindows", "WindowManagerPlugin"));
    EXPECT_EQ(registrations, test_case.expected);
  }
}

TEST_F(PluginRegistrantTest, EngineWithoutHandleReportsEachPluginAndRegistersNone) {
  DartBundle bundle(L"data");
  flutter::FlutterEngine engine(bundle);
  ASSERT_EQ(engine.engine(), nullptr);

  quorva_testing::ScopedLogCapture log;
  RegisterAllPlugins(&engine);
  const std::string diagnostics = log.text();

  const std::string line =
      "Cannot get plugin registrar on an engine that isn't running; call Run first.\n";
  EXPECT_EQ(diagnostics, line + line + line + line);
  EXPECT_THAT(registrations, IsEmpty());
}

}  // namespace
