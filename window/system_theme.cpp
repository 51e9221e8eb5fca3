#include "window/system_theme.h"

#include <dwmapi.h>

namespace quorva {

namespace {

constexpr wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAppsUseLightThemeValue[] = L"AppsUseLightTheme";

// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it. Windows 10
// builds before 20H1 know the same attribute only under the number 19.
constexpr DWORD kUseImmersiveDarkModeAttribute = 20;
constexpr DWORD kUseImmersiveDarkModeBefore20H1Attribute = 19;

bool HighContrastOn() {
  HIGHCONTRASTW high_contrast = {};
  high_contrast.cbSize = sizeof(high_contrast);
  if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(high_contrast), &high_contrast, 0)) {
    return false;
  }
  return (high_contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

}  // namespace

void ApplySystemTheme(HWND window) {
  DWORD apps_use_light_theme = 0;
  DWORD data_size = sizeof(apps_use_light_theme);
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightThemeValue,
                                      RRF_RT_REG_DWORD, nullptr, &apps_use_light_theme, &data_size);
  const bool high_contrast = HighContrastOn();
  if (status != ERROR_SUCCESS && !high_contrast) {
    return;
  }
  // A high-contrast theme draws the title bar in its own colours; a dark
  // frame would override the colours chosen for readability.
  const BOOL dark_frame = !high_contrast && apps_use_light_theme == 0 ? TRUE : FALSE;
  if (FAILED(DwmSetWindowAttribute(window, kUseImmersiveDarkModeAttribute, &dark_frame,
                                   sizeof(dark_frame)))) {
    DwmSetWindowAttribute(window, kUseImmersiveDarkModeBefore20H1Attribute, &dark_frame,
                          sizeof(dark_frame));
  }
}

}  // namespace quorva
