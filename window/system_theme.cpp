#include "window/system_theme.h"

#include <dwmapi.h>

namespace {

constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightThemeValue[] = L"AppsUseLightTheme";

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kUseImmersiveDarkModeAttribute = 20;

}  // namespace

void ApplySystemTheme(HWND window) {
  DWORD apps_use_light_theme = 0;
  DWORD data_size = sizeof(apps_use_light_theme);
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightThemeValue,
                                      RRF_RT_REG_DWORD, nullptr, &apps_use_light_theme, &data_size);
  if (status != ERROR_SUCCESS) {
    return;
  }
  const BOOL dark_frame = apps_use_light_theme == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kUseImmersiveDarkModeAttribute, &dark_frame, sizeof(dark_frame));
}
