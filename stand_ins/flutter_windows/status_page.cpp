/*
 * Paints a status page into a device context from a StatusPage value: a banner, then cards for the
 * application bundle, plugins and channel traffic. PaintStatusPage scales its layout measures by
 * the page's DPI and moves a running y position down the page. The card lambda draws a frame and
 * sets y to its first row, row_text draws a row and advances y, and the caller then jumps below
 * the card. Row counts are given before the rows are drawn, so the two must agree. Fonts and
 * brushes are owned by small wrappers that live no longer than the call.
 */
#include "stand_ins/flutter_windows/status_page.h"

#include <algorithm>

#include "base/unique_resource.h"
#include "base/utf_conversion.h"

namespace stand_in {
namespace {

// COLORREF keeps red in the lowest byte, so the colours go through RGB() instead of being written
// as one hex number.
constexpr COLORREF kBackground = RGB(0xF3, 0xF5, 0xF8);
constexpr COLORREF kBanner = RGB(0x17, 0x2B, 0x4D);
constexpr COLORREF kBannerText = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kBannerSubtle = RGB(0xB4, 0xC3, 0xDB);
constexpr COLORREF kCard = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kCardBorder = RGB(0xD9, 0xDE, 0xE6);
constexpr COLORREF kHeading = RGB(0x1F, 0x5F, 0xBF);
constexpr COLORREF kLabel = RGB(0x5E, 0x6B, 0x7D);
constexpr COLORREF kText = RGB(0x1B, 0x22, 0x2C);
constexpr COLORREF kMuted = RGB(0x8A, 0x94, 0xA3);

// A GDI font owned by one object.
class Font {
 public:
  // The negative height asks for a character height; a positive one would be taken as the cell
  // height, which includes internal leading.
  Font(int pixel_height, int weight, const wchar_t* face)
      : font_(CreateFontW(-pixel_height, 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                          OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                          DEFAULT_PITCH | FF_SWISS, face)) {}
  HFONT get() const { return static_cast<HFONT>(font_.get()); }

 private:
  quorva::UniqueGdiObject font_;
};

// A solid brush owned by one object.
class Brush {
 public:
  explicit Brush(COLORREF color) : brush_(CreateSolidBrush(color)) {}
  HBRUSH get() const { return static_cast<HBRUSH>(brush_.get()); }

 private:
  quorva::UniqueGdiObject brush_;
};

void Fill(HDC dc, const RECT& rect, COLORREF color) {
  // The brush lives for this one fill. FillRect leaves out the right and bottom edges, so
  // adjoining rectangles do not overlap.
  Brush brush(color);
  FillRect(dc, &rect, brush.get());
}

void Text(HDC dc, const std::wstring& text, RECT rect, HFONT font, COLORREF color,
          UINT extra_format = 0) {
  // The old font is put back before returning, because GDI does not delete a font that is still
  // selected into a device context, and the Font objects end with the paint.
  const HGDIOBJ old_font = SelectObject(dc, font);
  SetTextColor(dc, color);
  // DT_VCENTER works only together with DT_SINGLELINE. DT_NOPREFIX shows an ampersand in a path as
  // it is, and DT_END_ELLIPSIS shortens text that is too wide. DrawTextW takes a non-const
  // rectangle, hence the copy in rect.
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rect,
            DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS | DT_VCENTER | extra_format);
  SelectObject(dc, old_font);
}

std::wstring TrafficLine(const ChannelTrafficEntry& entry) {
  std::wstring line;
  switch (entry.kind) {
    case ChannelTrafficEntry::Kind::kMessage:
      line = L"\x2192  ";
      break;
    case ChannelTrafficEntry::Kind::kReply:
      line = L"\x2190  ";
      break;
    case ChannelTrafficEntry::Kind::kNoCallback:
      // Returns at once, as the size and bytes below are not shown for this kind.
      return L"    " + quorva::Utf8ToWideLossy(entry.channel) + L": no handler, empty reply";
  }
  line += quorva::Utf8ToWideLossy(entry.channel) + L"   ";
  if (entry.size == 0) return line + L"empty";
  line += std::to_wstring(entry.size) + (entry.size == 1 ? L" byte" : L" bytes");
  if (!entry.hex.empty()) {
    line += L"   ";
    // Steps by two digits to put a blank between bytes: 07ab becomes 07 ab. Reading i + 1 relies
    // on an even number of digits, which ToHex produces.
    for (size_t i = 0; i < entry.hex.size(); i += 2) {
      if (i > 0) line += L' ';
      line += static_cast<wchar_t>(entry.hex[i]);
      line += static_cast<wchar_t>(entry.hex[i + 1]);
    }
    // Two digits stand for one byte, so a larger doubled size means bytes were left out: 40 bytes
    // with 32 digits compares 80 with 32 and adds the ellipsis.
    if (entry.size * 2 > entry.hex.size()) line += L" \x2026";
  }
  return line;
}

}  // namespace

void PaintStatusPage(HDC dc, const StatusPage& page) {
  // Measures are written for 96 DPI; at 144 DPI scale(24) gives 36. MulDiv rounds to the nearest
  // integer.
  const auto scale = [&](int value) { return MulDiv(value, static_cast<int>(page.dpi), 96); };
  const int width = page.width;
  const int height = page.height;
  Fill(dc, RECT{0, 0, width, height}, kBackground);
  // Without this, each text would be drawn on a box of the device context's background colour,
  // visible on the banner and cards.
  SetBkMode(dc, TRANSPARENT);

  const wchar_t* face = L"Segoe UI";
  Font title_font(scale(26), FW_SEMIBOLD, face);
  Font subtitle_font(scale(13), FW_NORMAL, face);
  Font heading_font(scale(15), FW_SEMIBOLD, face);
  Font body_font(scale(13), FW_NORMAL, face);
  Font mono_font(scale(12), FW_NORMAL, L"Consolas");

  // Banner with the application's name.
  const int banner_height = scale(84);
  Fill(dc, RECT{0, 0, width, banner_height}, kBanner);
  const int margin = scale(24);
  Text(dc, page.application_name, RECT{margin, scale(12), width - margin, scale(50)},
       title_font.get(), kBannerText);
  Text(dc,
       L"Flutter engine stand-in  \x00B7  frame " + std::to_wstring(page.frame_number) +
           L"  \x00B7  " + std::to_wstring(width) + L" \x00D7 " + std::to_wstring(height) +
           L" px at " + std::to_wstring(page.dpi) + L" DPI",
       RECT{margin, scale(50), width - margin, scale(74)}, subtitle_font.get(), kBannerSubtle);

  const int row = scale(22);
  const int label_width = scale(150);
  // Shared by the lambdas below, which capture it by reference; the order of their calls is the
  // layout.
  int y = banner_height + scale(16);

  // Cards stacked from the top: a heading, then rows of label and value.
  const auto card = [&](const std::wstring& heading, int rows) {
    // Computed before y moves. At 96 DPI a card of 5 rows is 40 + 110 + 8 = 158 pixels high.
    const RECT outer{margin, y, width - margin, y + scale(40) + rows * row + scale(8)};
    // The border is the outer fill left visible around an inner one that is a pixel smaller on
    // each side, at every DPI.
    Fill(dc, outer, kCardBorder);
    Fill(dc, RECT{outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1}, kCard);
    Text(dc, heading, RECT{margin + scale(16), y + scale(8), width - margin, y + scale(34)},
         heading_font.get(), kHeading);
    y += scale(40);
    // Returned because y now points at the first row; the caller needs the bottom to place the
    // next card.
    return outer.bottom;
  };
  const auto row_text = [&](const std::wstring& label, const std::wstring& value, HFONT font,
                            COLORREF color) {
    const int left = margin + scale(16);
    if (!label.empty()) {
      Text(dc, label, RECT{left, y, left + label_width, y + row}, body_font.get(), kLabel);
    }
    Text(dc, value,
         RECT{label.empty() ? left : left + label_width, y, width - margin - scale(16), y + row},
         font, color);
    y += row;
  };

  std::wstring arguments;
  // A null argument list shows as none, while an empty one shows as 0.
  if (page.arguments_null) {
    arguments = L"none";
  } else {
    arguments = std::to_wstring(page.arguments.size());
    for (const auto& argument : page.arguments) arguments += L"  \x201C" + argument + L"\x201D";
  }
  // The 5 must match the number of row_text calls below, or rows run over the card's edge or leave
  // a gap.
  int bottom = card(L"Application bundle", 5);
  row_text(L"Assets", page.assets_path, body_font.get(), kText);
  row_text(L"ICU data", page.icu_data_path, body_font.get(), kText);
  row_text(L"AOT library", page.aot_library_path, body_font.get(), kText);
  row_text(L"Entrypoint", page.entrypoint.empty() ? L"main (default)" : page.entrypoint,
           body_font.get(), kText);
  row_text(L"Arguments", arguments, body_font.get(), kText);
  y = bottom + scale(14);

  // At least one row, to leave room for the placeholder when the list is empty; the traffic card
  // does the same.
  const int plugin_rows = std::max<int>(1, static_cast<int>(page.plugins.size()));
  bottom = card(L"Plugins", plugin_rows);
  if (page.plugins.empty()) row_text(L"", L"No plugin registered", body_font.get(), kMuted);
  for (const auto& plugin : page.plugins) row_text(L"", plugin, body_font.get(), kText);
  y = bottom + scale(14);

  const int traffic_rows = std::max<int>(1, static_cast<int>(page.traffic.size()));
  bottom = card(L"Channel traffic", traffic_rows);
  if (page.traffic.empty()) row_text(L"", L"No messages yet", body_font.get(), kMuted);
  for (const auto& entry : page.traffic) {
    row_text(L"", TrafficLine(entry), mono_font.get(), kText);
  }
  y = bottom + scale(10);

  // Drawn on the page background below the last card, and only once a reload has been counted.
  if (page.fonts_reloaded > 0) {
    row_text(L"", L"System fonts reloaded " + std::to_wstring(page.fonts_reloaded) + L" time(s)",
             body_font.get(), kMuted);
  }
}

}  // namespace stand_in
