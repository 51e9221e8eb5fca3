/*
 * Runs RegisterAllPlugins with the plugin libraries and the engine's creation call replaced by
 * fakes. Each fake registration function appends its own name and the registrar it got to one
 * shared list, which the tests compare with what kExpectedPlugins leads them to expect. One test
 * drives a fake registry with chosen gaps; the other uses a FlutterEngine without a handle and
 * compares the log it leaves.
 */
#include "flutter_host/plugin_registrant.h"

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "flutter_host/dart_bundle.h"
#include "flutter_host/flutter_engine.h"
#include "testing/expected_plugins.h"

using quorva::DartBundle;
using quorva::RegisterAllPlugins;
using quorva_testing::ExpectedPlugin;
using quorva_testing::kExpectedPlugins;

namespace {

// Which registration function was called, with which registrar.
using Registration = std::pair<std::string, FlutterDesktopPluginRegistrarRef>;
// At namespace scope because the fakes are plain functions with no object to keep state in; it
// must be emptied before each run that is compared.
std::vector<Registration> registrations;

// The value is stored and compared here, never dereferenced.
FlutterDesktopPluginRegistrarRef RegistrarNumber(uintptr_t number) {
  return reinterpret_cast<FlutterDesktopPluginRegistrarRef>(number);
}

}  // namespace

// The plugin libraries' registration functions, one fake for each row of the
// plugin table, replaced through their import slots: the test needs none of
// the libraries.
extern "C" {
// The function name as text is what the tests compare, so a table row that pairs a plugin with
// another one's function shows up as a mismatch.
#define QUORVA_PLUGIN(name, library, register_function, channel)             \
  void Fake##register_function(FlutterDesktopPluginRegistrarRef registrar) { \
    registrations.emplace_back(#register_function, registrar);               \
  }                                                                          \
  decltype(&Fake##register_function) __imp_##register_function = &Fake##register_function;
#include "embedding/plugin_libraries.def"
#undef QUORVA_PLUGIN

FlutterDesktopEngineRef FakeEngineCreate(const FlutterDesktopEngineProperties*) { return nullptr; }

// An engine object without an engine handle.
decltype(&FakeEngineCreate) __imp_FlutterDesktopEngineCreate = &FakeEngineCreate;
}

namespace {

using ::testing::IsEmpty;

// Gives the registrars it was set up with and records every lookup.
class FakeRegistry : public flutter::PluginRegistry {
 public:
  explicit FakeRegistry(std::map<std::string, FlutterDesktopPluginRegistrarRef> registrars)
      : registrars_(std::move(registrars)) {}

  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& name) override {
    // Recorded before the search, so names that have no registrar are in the list too.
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
  const size_t count = std::size(kExpectedPlugins);
  // With three plugins, "first and last missing" leaves index 1; with two it would leave nothing
  // and only repeat the case before it.
  ASSERT_GE(count, 3u) << "the cases below need a first, a middle and a last plugin";
  struct Case {
    const char* label;
    std::function<bool(size_t index)> has_registrar;
  };
  // A plugin without a registrar is skipped; the others still register.
  const Case cases[] = {
      {"all present", [](size_t) { return true; }},
      {"no registrar at all", [](size_t) { return false; }},
      {"first and last missing", [&](size_t i) { return i != 0 && i != count - 1; }},
      {"only the last", [&](size_t i) { return i == count - 1; }},
  };
  std::vector<std::string> all_names;
  for (const ExpectedPlugin& plugin : kExpectedPlugins) {
    all_names.push_back(plugin.name);
  }
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    // SetUp runs once for the test, not for each case, so the previous case's calls are dropped
    // here.
    registrations.clear();
    std::map<std::string, FlutterDesktopPluginRegistrarRef> registrars;
    std::vector<Registration> expected;
    for (size_t i = 0; i < count; ++i) {
      if (test_case.has_registrar(i)) {
        // Index 0 gets 0x100 and index 2 gets 0x102: not null and different for each plugin, so a
        // registrar passed to the wrong plugin is noticed.
        const FlutterDesktopPluginRegistrarRef registrar = RegistrarNumber(0x100 + i);
        registrars[kExpectedPlugins[i].name] = registrar;
        expected.emplace_back(kExpectedPlugins[i].register_function, registrar);
      }
    }
    FakeRegistry registry(registrars);

    RegisterAllPlugins(&registry);

    // Every plugin is asked for once, in order, whatever is missing.
    EXPECT_EQ(registry.lookups, all_names);
    EXPECT_EQ(registrations, expected);
  }
}

TEST_F(PluginRegistrantTest, EngineWithoutHandleReportsEachPluginAndRegistersNone) {
  DartBundle bundle(L"data");
  flutter::FlutterEngine engine(bundle);
  ASSERT_EQ(engine.engine(), nullptr);

  // Started after the engine is built, so what its construction may log is not part of the
  // comparison.
  quorva_testing::ScopedLogCapture log;
  RegisterAllPlugins(&engine);
  const std::string diagnostics = log.text();

  std::string lines;
  for (size_t i = 0; i < std::size(kExpectedPlugins); ++i) {
    lines += "Cannot get plugin registrar on an engine that isn't running; call Run first.\n";
  }
  EXPECT_EQ(diagnostics, lines);
  EXPECT_THAT(registrations, IsEmpty());
}

}  // namespace
