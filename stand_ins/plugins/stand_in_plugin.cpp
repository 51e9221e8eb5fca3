// A stand-in for one plugin library, built once per plugin: the name, the
// registration function and the ping channel come from the build. Once
// registered it reports itself and answers every message on its channel with
// a success envelope holding its name, so a test can see that it reached the
// engine's messenger.
//
// The window manager's stand-in, which like the real plugin works on the
// application's top-level window, also answers on "<channel>/class_icon" by
// reporting the pixels of that window's class icon.

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "embedding/plugin_libraries.h"
#include "stand_ins/flutter_windows/stand_in_report.h"

#if !defined(STAND_IN_PLUGIN_NAME) || !defined(STAND_IN_PLUGIN_REGISTER) || \
    !defined(STAND_IN_PLUGIN_CHANNEL)
#error "STAND_IN_PLUGIN_NAME, STAND_IN_PLUGIN_REGISTER and STAND_IN_PLUGIN_CHANNEL must be set"
#endif

namespace {

static_assert(sizeof(STAND_IN_PLUGIN_NAME) - 1 < 254, "the name must fit a one-byte size");

// Success envelope (0) followed by the plugin's name as a standard-encoded
// string (type 7, one-byte size).
std::vector<uint8_t> PingReply() {
  const size_t length = std::strlen(STAND_IN_PLUGIN_NAME);
  std::vector<uint8_t> reply = {0x00, 0x07, static_cast<uint8_t>(length)};
  reply.insert(reply.end(), STAND_IN_PLUGIN_NAME, STAND_IN_PLUGIN_NAME + length);
  return reply;
}

void AnswerWithName(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message) {
  const std::vector<uint8_t> reply = PingReply();
  FlutterDesktopMessengerSendResponse(messenger, message->response_handle, reply.data(),
                                      reply.size());
}

void OnPing(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
            void* /*user_data*/) {
  AnswerWithName(messenger, message);
}

#if defined(STAND_IN_PLUGIN_REPORTS_CLASS_ICON)

constexpr char kClassIconChannel[] = STAND_IN_PLUGIN_CHANNEL "/class_icon";
constexpr wchar_t kTopLevelWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The rows of |bitmap|, top row first, as 32-bit BGRA.
std::vector<uint8_t> TopDownPixels(HDC dc, HBITMAP bitmap, int width, int height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
  if (GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS) != height) {
    pixels.clear();
  }
  return pixels;
}

// Reports `class_icon` {found, width, height, bits_per_pixel, pixels, mask}:
// the class icon of this process's top-level window, its colour bitmap and
// mask as top-down 32-bit BGRA in hex.
void ReportClassIcon() {
  HWND window = nullptr;
  while ((window = FindWindowExW(nullptr, window, kTopLevelWindowClass, nullptr)) != nullptr) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == GetCurrentProcessId()) {
      break;
    }
  }
  HICON icon =
      window != nullptr ? reinterpret_cast<HICON>(GetClassLongPtrW(window, GCLP_HICON)) : nullptr;
  ICONINFO icon_info = {};
  if (icon == nullptr || !GetIconInfo(icon, &icon_info)) {
    StandInEmbeddingReport("class_icon", "\"found\":false");
    return;
  }
  // GetIconInfo hands out copies of both bitmaps.
  const quorva::UniqueGdiObject colour(icon_info.hbmColor);
  const quorva::UniqueGdiObject mask_owner(icon_info.hbmMask);
  BITMAP mask_bitmap = {};
  GetObjectW(icon_info.hbmMask, sizeof(mask_bitmap), &mask_bitmap);
  BITMAP colour_bitmap = {};
  if (icon_info.hbmColor != nullptr) {
    GetObjectW(icon_info.hbmColor, sizeof(colour_bitmap), &colour_bitmap);
  }
  const int width = mask_bitmap.bmWidth;
  const int height =
      icon_info.hbmColor != nullptr ? colour_bitmap.bmHeight : mask_bitmap.bmHeight / 2;

  const quorva::UniqueWindowDc screen({nullptr, GetDC(nullptr)});
  std::vector<uint8_t> pixels;
  if (icon_info.hbmColor != nullptr) {
    pixels = TopDownPixels(screen.get().dc, icon_info.hbmColor, width, height);
  }
  std::vector<uint8_t> mask = TopDownPixels(screen.get().dc, icon_info.hbmMask, width, height);

  char sizes[128];
  std::snprintf(sizes, sizeof(sizes),
                "\"found\":true,\"width\":%d,\"height\":%d,\"bits_per_pixel\":%d", width, height,
                static_cast<int>(colour_bitmap.bmBitsPixel));
  const std::string fields =
      std::string(sizes) + ",\"pixels\":\"" + Hex(pixels) + "\",\"mask\":\"" + Hex(mask) + "\"";
  StandInEmbeddingReport("class_icon", fields.c_str());
}

void OnClassIconRequest(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                        void* /*user_data*/) {
  ReportClassIcon();
  AnswerWithName(messenger, message);
}

#endif  // defined(STAND_IN_PLUGIN_REPORTS_CLASS_ICON)

}  // namespace

extern "C" void STAND_IN_PLUGIN_REGISTER(FlutterDesktopPluginRegistrarRef registrar) {
  StandInEmbeddingReport("plugin_registered", "\"name\":\"" STAND_IN_PLUGIN_NAME "\"");
  FlutterDesktopMessengerRef messenger = FlutterDesktopPluginRegistrarGetMessenger(registrar);
  FlutterDesktopMessengerSetCallback(messenger, STAND_IN_PLUGIN_CHANNEL, OnPing, nullptr);
#if defined(STAND_IN_PLUGIN_REPORTS_CLASS_ICON)
  FlutterDesktopMessengerSetCallback(messenger, kClassIconChannel, OnClassIconRequest, nullptr);
#endif
}
