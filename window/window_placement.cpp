#include "window/window_placement.h"

#include <algorithm>

namespace quorva {

namespace {

// Windows are laid out in 96-DPI units and scaled to the monitor's DPI.
constexpr double kBaseDpi = 96.0;

int32_t Scale(int32_t value, double scale) {
  return static_cast<int32_t>(static_cast<double>(value) * scale);
}

// The start of a span of |length| (at most the range's length) moved the least
// distance that puts the whole span inside [low, high). 64-bit, so that a
// start near the end of the 32-bit range does not overflow when the length is
// added.
int32_t ShiftInto(int32_t start, int32_t length, int32_t low, int32_t high) {
  int64_t shifted = start;
  if (shifted + length > high) {
    shifted = static_cast<int64_t>(high) - length;
  }
  return static_cast<int32_t>(std::max<int64_t>(shifted, low));
}

}  // namespace

WindowBounds ScaleToDpi(uint32_t dpi, const LogicalPoint& origin, const LogicalSize& size) {
  const double scale = dpi / kBaseDpi;
  return {Scale(origin.x, scale), Scale(origin.y, scale), Scale(size.width, scale),
          Scale(size.height, scale)};
}

WindowBounds FitWindowToWorkArea(const PhysicalEdges& work_area, uint32_t dpi,
                                 const LogicalPoint& origin, const LogicalSize& size) {
  WindowBounds bounds = ScaleToDpi(dpi, origin, size);
  const int64_t work_width = static_cast<int64_t>(work_area.right) - work_area.left;
  const int64_t work_height = static_cast<int64_t>(work_area.bottom) - work_area.top;
  if (work_width <= 0 || work_height <= 0) {
    return bounds;
  }
  bounds.width = static_cast<int32_t>(std::min<int64_t>(bounds.width, work_width));
  bounds.height = static_cast<int32_t>(std::min<int64_t>(bounds.height, work_height));
  bounds.x = ShiftInto(bounds.x, bounds.width, work_area.left, work_area.right);
  bounds.y = ShiftInto(bounds.y, bounds.height, work_area.top, work_area.bottom);
  return bounds;
}

}  // namespace quorva
