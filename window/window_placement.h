// Where the first window goes: its logical origin and size scaled to the
// monitor's DPI and, where that rectangle would run past the monitor's work
// area (off the screen or under the taskbar), moved and if need be shrunk
// into it. Plain arithmetic, free of system calls, so that it builds and is
// tested on every platform.
//
//   WindowBounds bounds = FitWindowToWorkArea({0, 0, 1920, 1008}, 144, {10, 10}, {1280, 720});
//   // {0, 0, 1920, 1008}: 15, 15, 1920 x 1080 would cover the taskbar.

#ifndef WINDOW_WINDOW_PLACEMENT_H_
#define WINDOW_WINDOW_PLACEMENT_H_

#include <cstdint>

namespace quorva {

// A point in 96-DPI pixels.
struct LogicalPoint {
  LogicalPoint(int32_t x, int32_t y) : x(x), y(y) {}
  int32_t x = 0;
  int32_t y = 0;
};

// A size in 96-DPI pixels.
struct LogicalSize {
  LogicalSize(int32_t width, int32_t height) : width(width), height(height) {}
  int32_t width = 0;
  int32_t height = 0;
};

// A rectangle in a monitor's physical pixels, edges as in a Win32 RECT
// (right and bottom are outside it).
struct PhysicalEdges {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

// A window's outer rectangle in physical pixels, as CreateWindowExW takes it.
struct WindowBounds {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};

inline bool operator==(const WindowBounds& a, const WindowBounds& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// |origin| and |size| times |dpi| / 96, each truncated toward zero: at 120 DPI
// a logical 10 becomes 12, not 13.
WindowBounds ScaleToDpi(uint32_t dpi, const LogicalPoint& origin, const LogicalSize& size);

// ScaleToDpi's rectangle, unchanged when it lies inside |work_area|. Otherwise
// a side longer than the work area's is cut to it, and the window is shifted
// the least distance that brings it inside, so that its title bar and frame
// are on the screen and clear of the taskbar. An empty |work_area| (nothing to
// fit into) leaves the scaled rectangle as it is.
WindowBounds FitWindowToWorkArea(const PhysicalEdges& work_area, uint32_t dpi,
                                 const LogicalPoint& origin, const LogicalSize& size);

}  // namespace quorva

#endif  // WINDOW_WINDOW_PLACEMENT_H_
