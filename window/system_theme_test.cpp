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

struct RegistryValue {
  DWORD type;
  std::vector<BYTE> data;
};

RegistryValue Dword(DWORD number) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(&number);
  return {REG_DWORD, std::vector<BYTE>(bytes, bytes + sizeof(number))};
}

RegistryValue Text(const std::wstring& text) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {REG_SZ, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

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
  value.data.resize(size);
  return value;
}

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
  void TearDown() override {
    WindowTest::TearDown();
    WriteSetting(original_);
  }

 private:
  std::optional<RegistryValue> original_;
};

struct SettingCase {
  const char* name;
  std::optional<RegistryValue> setting;
  std::optional<BOOL> dark_frame;  // nullopt: the frame is left alone
};

void PrintTo(const SettingCase& setting_case, std::ostream* out) { *out << setting_case.name; }

class ApplySystemThemeFor : public SystemThemeTest,
                            public testing::WithParamInterface<SettingCase> {};

TEST_P(ApplySystemThemeFor, SetsTheDarkFrameAttributeOnlyForDwordSettings) {
  WriteSetting(GetParam().setting);
  base::UniqueWindow window(CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 100, 100,
                                            nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
  ASSERT_TRUE(window);

  ApplySystemTheme(window.get());

  const std::vector<FrameAttribute>& calls = Imports().frame_attributes;
  if (!GetParam().dark_frame) {
    EXPECT_THAT(calls, IsEmpty());
    return;
  }
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].window, window.get());
  EXPECT_EQ(calls[0].attribute, kUseImmersiveDarkMode);
  EXPECT_EQ(calls[0].size, 4u);
  EXPECT_EQ(calls[0].value, *GetParam().dark_frame);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, ApplySystemThemeFor,
    testing::Values(SettingCase{"Dark", Dword(0), TRUE}, SettingCase{"Light", Dword(1), FALSE},
                    SettingCase{"OtherNumber", Dword(2), FALSE},
                    SettingCase{"LargestNumber", Dword(0xFFFFFFFF), FALSE},
                    SettingCase{"String", Text(L"0"), std::nullopt},
                    SettingCase{"FourZeroBytesOfBinary", RegistryValue{REG_BINARY, {0, 0, 0, 0}},
                                std::nullopt},
                    SettingCase{"Missing", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<SettingCase>& info) { return info.param.name; });

TEST_F(SystemThemeTest, AppliedAfterCreationBeforeTheCreatedHook) {
  WriteSetting(Dword(0));
  RecordingWindow window;

  ASSERT_TRUE(window.CreateNativeWindow(L"Quorva AI", {10, 10}, {1280, 720}));

  ASSERT_EQ(Imports().frame_attributes.size(), 1u);
  EXPECT_EQ(Imports().frame_attributes[0].window, window.native_window());
  EXPECT_EQ(Imports().frame_attributes[0].value, TRUE);
  std::vector<Seen> order;
  for (const Event& event : Imports().events) {
    if (event.what == Seen::kFrameAttribute || event.what == Seen::kWindowCreatedHook) {
      order.push_back(event.what);
    }
  }
  EXPECT_EQ(order, (std::vector<Seen>{Seen::kFrameAttribute, Seen::kWindowCreatedHook}));
}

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

  std::vector<UINT> default_processed;
  for (const Event& event : Imports().Of(Seen::kDefWindowProc, native)) {
    default_processed.push_back(event.message);
  }
  EXPECT_THAT(default_processed, Not(Contains(static_cast<UINT>(WM_DWMCOLORIZATIONCOLORCHANGED))));
}

}  // namespace
