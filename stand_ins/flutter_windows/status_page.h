// The page the stand-in engine draws as its frame: what the engine was
// started with, the plugins registered and the latest channel traffic.

#ifndef STAND_INS_FLUTTER_WINDOWS_STATUS_PAGE_H_
#define STAND_INS_FLUTTER_WINDOWS_STATUS_PAGE_H_

#include <windows.h>

#include <string>
#include <vector>

#include "stand_ins/flutter_windows/messenger.h"

namespace stand_in {

struct StatusPage {
  std::wstring application_name;
  std::wstring assets_path;
  std::wstring icu_data_path;
  std::wstring aot_library_path;
  std::wstring entrypoint;
  std::vector<std::wstring> arguments;
  bool arguments_null = false;
  std::vector<std::wstring> plugins;  // with their state
  std::vector<ChannelTrafficEntry> traffic;
  int frame_number = 0;
  int width = 0;
  int height = 0;
  UINT dpi = 96;
  int fonts_reloaded = 0;
};

// Paints the whole page into |dc|, |width| by |height| pixels.
void PaintStatusPage(HDC dc, const StatusPage& page);

}  // namespace stand_in

#endif  // STAND_INS_FLUTTER_WINDOWS_STATUS_PAGE_H_
