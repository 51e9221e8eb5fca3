/*
 * Checks which frame attributes ApplySystemTheme sets for a given registry value and high-contrast
 * state, first by calling it directly over a table of cases, then through a window's creation and
 * messages. A test writes the real value under HKEY_CURRENT_USER, sets switches in the shared
 * Imports() log, runs the window code and compares the calls the log recorded. The tests share
 * that one registry value, so two processes must not run them at the same time.
 */
#include "window/system_theme.h"

#include <windows.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unique_resource.h"
#include "window/testing/window_test_support.h"

using quorva::ApplySystemTheme;

namespace {

using quorva_testing::Event;
using quorva_testing::FrameAttribute;
using quorva_testing::Imports;
using quorva_testing::RecordingWindow;
using quorva_testing::Seen;
using quorva_testing::WindowTest;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kValueName[] = L"AppsUseLightTheme";
constexpr DWORD kUseImmersiveDarkMode = 20;

// Keeps the type beside the raw bytes, so values that are not a DWORD can be written and put back
// too.
struct RegistryValue {
  DWORD type;
  std::vector<BYTE> data;
};

RegistryValue Dword(DWORD number) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
  return {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof(number))};
}

// The size includes the terminating NUL: Text(L"0") is two wchar_t, 4 bytes on Windows. That is as
// long as a DWORD, so only the type tells the two apart.
RegistryValue Text(const std::wstring& text) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

// Asks for the size first, then reads into a buffer of that size; none when either call fails, as
// for a missing value.
std::optional<RegistryValue> ReadSetting() {
  DWORD type = 0;
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kValueName, RRF_RT_ANY, &type, nullptr,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  RegistryValue value{type, std::vector<BYTE>(size)};
  if (RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kValueName, RRF_RT_ANY, &type,
                   value.data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // The second call leaves in size the bytes it really wrote, which can be fewer than the first
  // call announced; the unused tail must not be written back.
  value.data.resize(size);
  return value;
}

// No value means deleting the setting; that result is ignored because the value may be missing
// already. ASSERT_EQ needs the void return type and leaves only this function, so the calling test
// goes on.
void WriteSetting(const std::optional<RegistryValue>& value) {
  if (!value) {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, kValueName);
    return;
  }
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalizeKey, kValueName, value->type,
                            value->data.data(), static_cast<DWORD>(value->data.size())),
            ERROR_SUCCESS);
}

// Writes the user's setting as each test needs it and puts the original
// back afterwards.
class SystemThemeTest : public WindowTest {
 protected:
  void SetUp() override {
    original_ = ReadSetting();
    WindowTest::SetUp();
  }
  // GoogleTest also runs this after a failed assertion in the test body, so the setting is put
  // back then too.
  void TearDown() override {
    WindowTest::TearDown();
    WriteSetting(original_);
  }

 private:
  // Empty when the value did not exist; restoring it then deletes what the test wrote.
  std::optional<RegistryValue> original_;
};

constexpr DWORD kUseImmersiveDarkModeBefore20H1 = 19;

// One DwmSetWindowAttribute call: the attribute number and the BOOL set.
struct FrameCall {
  DWORD attribute;
  BOOL value;
  // Lets EXPECT_EQ compare whole vectors, so the number and order of the calls count as well as
  // their contents.
  bool operator==(const FrameCall& other) const {
    return attribute == other.attribute && value == other.value;
  }
};

void PrintTo(const FrameCall& call, std::ostream* out) {
  *out << "attribute " << call.attribute << " = " << call.value;
}

// One table row, filled by position; the defaults let a row stop at the last field it needs. An
// empty setting removes the registry value.
struct SettingCase {
  const char* name;
  std::optional<RegistryValue> setting;
  std::vector<FrameCall> expected;  // empty: the frame is left alone
  bool high_contrast = false;
  std::vector<DWORD> refused_attributes = {};
  bool fail_high_contrast_query = false;
};

void PrintTo(const SettingCase& setting_case, std::ostream* out) { *out << setting_case.name; }

// WithParamInterface adds only the parameter, since the fixture already derives from testing::Test
// through WindowTest.
class ApplySystemThemeFor : public SystemThemeTest,
                            public testing::WithParamInterface<SettingCase> {};

TEST_P(ApplySystemThemeFor, SetsTheDarkFrameAttributeAsTheSettingsSay) {
  WriteSetting(GetParam().setting);
  Imports().high_contrast = GetParam().high_contrast;
  Imports().fail_high_contrast_query = GetParam().fail_high_contrast_query;
  Imports().refused_frame_attributes = GetParam().refused_attributes;
  // A plain STATIC window does not run Win32Window's code, so the recorded frame calls come from
  // the direct call below alone.
  quorva::UniqueWindow window(CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 100, 100,
                                              nullptr, nullptr, GetModuleHandleW(nullptr),
                                              nullptr));
  ASSERT_TRUE(window);

  ApplySystemTheme(window.get());

  std::vector<FrameCall> calls;
  for (const FrameAttribute& attribute : Imports().frame_attributes) {
    EXPECT_EQ(attribute.window, window.get());
    EXPECT_EQ(attribute.size, 4u);
    calls.push_back({attribute.attribute, attribute.value});
  }
  EXPECT_EQ(calls, GetParam().expected);
}

const FrameCall kDark = {kUseImmersiveDarkMode, TRUE};
const FrameCall kLight = {kUseImmersiveDarkMode, FALSE};
const FrameCall kDarkBefore20H1 = {kUseImmersiveDarkModeBefore20H1, TRUE};
const FrameCall kLightBefore20H1 = {kUseImmersiveDarkModeBefore20H1, FALSE};

// Only the number 0 gives a dark frame. The string and the binary value are as long as a DWORD, so
// they show that the type is checked: four zero bytes would otherwise read as dark. In
// DarkBefore20H1 the 0 makes the frame dark, attribute 20 is refused and 19 is set to TRUE, hence
// two calls; BothRefused expects the same two, with no third attempt. HighContrastUnknown treats a
// failed query as no high contrast. The names become test names, so they must be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Settings, ApplySystemThemeFor,
    testing::Values(
        SettingCase{"Dark", Dword(0), {kDark}}, SettingCase{"Light", Dword(1), {kLight}},
        SettingCase{"OtherNumber", Dword(2), {kLight}},
        SettingCase{"LargestNumber", Dword(0xFFFFFFFF), {kLight}},
        SettingCase{"String", Text(L"0"), {}},
        SettingCase{"FourZeroBytesOfBinary", RegistryValue{REG_BINARY, {0, 0, 0, 0}}, {}},
        SettingCase{"Missing", std::nullopt, {}},
        // A high-contrast theme colours the title bar itself: never dark.
        SettingCase{"HighContrastOverDark", Dword(0), {kLight}, true},
        SettingCase{"HighContrastOverLight", Dword(1), {kLight}, true},
        SettingCase{"HighContrastWithoutSetting", std::nullopt, {kLight}, true},
        SettingCase{"HighContrastOverString", Text(L"0"), {kLight}, true},
        SettingCase{"HighContrastUnknown", Dword(0), {kDark}, false, {}, true},
        // Windows 10 before 20H1 refuses 20 and knows the attribute as 19.
        SettingCase{"DarkBefore20H1", Dword(0), {kDark, kDarkBefore20H1}, false, {20}},
        SettingCase{"LightBefore20H1", Dword(1), {kLight, kLightBefore20H1}, false, {20}},
        SettingCase{"HighContrastBefore20H1", Dword(0), {kLight, kLightBefore20H1}, true, {20}},
        SettingCase{"BothRefused", Dword(0), {kDark, kDarkBefore20H1}, false, {20, 19}},
        SettingCase{"MissingBefore20H1", std::nullopt, {}, false, {20}}),
    [](const testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

TEST_F(SystemThemeTest, AppliedAfterCreationBeforeTheCreatedHook) {
  WriteSetting(Dword(0));
  RecordingWindow window;

  ASSERT_TRUE(window.CreateNativeWindow(L"Quorva AI", {10, 10}, {1280, 720}));

  ASSERT_EQ(Imports().frame_attributes.size(), 1u);
  EXPECT_EQ(Imports().frame_attributes[0].window, window.native_window());
  EXPECT_EQ(Imports().frame_attributes[0].value, TRUE);
  // Creation logs window messages too, so only the two kinds whose order matters are picked out.
  std::vector<Seen> order;
  for (const Event& event : Imports().events) {
    if (event.what == Seen::kFrameAttribute || event.what == Seen::kWindowCreatedHook) {
      order.push_back(event.what);
    }
  }
  EXPECT_EQ(order, (std::vector<Seen>{Seen::kFrameAttribute, Seen::kWindowCreatedHook}));
}

// CreateNativeWindow returns before ApplySystemTheme when there is no window, even though the
// setting asks for dark.
TEST_F(SystemThemeTest, FailedCreationAppliesNoTheme) {
  WriteSetting(Dword(0));
  Imports().fail_create_window = true;
  RecordingWindow window;

  EXPECT_FALSE(window.CreateNativeWindow(L"Quorva AI", {10, 10}, {1280, 720}));

  EXPECT_THAT(Imports().frame_attributes, IsEmpty());
}

TEST_F(SystemThemeTest, FollowsChangesOnColorizationMessagesOnly) {
  WriteSetting(Dword(0));
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"Quorva AI", {10, 10}, {1280, 720}));
  HWND native = window.native_window();
  ASSERT_EQ(Imports().frame_attributes.size(), 1u);

  // The user switches applications to light.
  WriteSetting(Dword(1));
  // The registry already says light here, yet the count stays at one: this message does not make
  // the window read the setting again.
  window.Dispatch(WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"ImmersiveColorSet"));
  EXPECT_EQ(Imports().frame_attributes.size(), 1u);

  EXPECT_EQ(window.Dispatch(WM_DWMCOLORIZATIONCOLORCHANGED), 0);
  ASSERT_EQ(Imports().frame_attributes.size(), 2u);
  EXPECT_EQ(Imports().frame_attributes[1].window, native);
  EXPECT_EQ(Imports().frame_attributes[1].attribute, kUseImmersiveDarkMode);
  EXPECT_EQ(Imports().frame_attributes[1].value, FALSE);

  // Back to dark, then the setting disappears: the frame keeps what it had.
  WriteSetting(Dword(0));
  EXPECT_EQ(window.Dispatch(WM_DWMCOLORIZATIONCOLORCHANGED), 0);
  ASSERT_EQ(Imports().frame_attributes.size(), 3u);
  EXPECT_EQ(Imports().frame_attributes[2].value, TRUE);
  WriteSetting(std::nullopt);
  EXPECT_EQ(window.Dispatch(WM_DWMCOLORIZATIONCOLORCHANGED), 0);
  EXPECT_EQ(Imports().frame_attributes.size(), 3u);

  // The handler answers the colorization message itself with 0, so it must not appear among the
  // messages given default processing.
  std::vector<UINT> default_processed;
  for (const Event& event : Imports().Of(Seen::kDefWindowProc, native)) {
    default_processed.push_back(event.message);
  }
  EXPECT_THAT(default_processed, Not(Contains(static_cast<UINT>(WM_DWMCOLORIZATIONCOLORCHANGED))));
}

// The registry stays at 0 throughout, so only the high-contrast switch changes the result: TRUE at
// creation, FALSE while it is on, TRUE once it is off.
TEST_F(SystemThemeTest, HighContrastIsCheckedAgainOnColorizationMessages) {
  WriteSetting(Dword(0));
  RecordingWindow window;
  ASSERT_TRUE(window.CreateNativeWindow(L"Quorva AI", {10, 10}, {1280, 720}));

  Imports().high_contrast = true;
  EXPECT_EQ(window.Dispatch(WM_DWMCOLORIZATIONCOLORCHANGED), 0);
  Imports().high_contrast = false;
  EXPECT_EQ(window.Dispatch(WM_DWMCOLORIZATIONCOLORCHANGED), 0);

  std::vector<BOOL> values;
  for (const FrameAttribute& attribute : Imports().frame_attributes) {
    EXPECT_EQ(attribute.attribute, kUseImmersiveDarkMode);
    values.push_back(attribute.value);
  }
  EXPECT_EQ(values, (std::vector<BOOL>{TRUE, FALSE, TRUE}));
}

}  // namespace
