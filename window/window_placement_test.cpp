#include "window/window_placement.h"

#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

using quorva::FitWindowToWorkArea;
using quorva::PhysicalEdges;
using quorva::ScaleToDpi;
using quorva::WindowBounds;

// Found by GoogleTest beside WindowBounds.
void PrintTo(const WindowBounds& bounds, std::ostream* out) {
  *out << bounds.x << ", " << bounds.y << ", " << bounds.width << " x " << bounds.height;
}

namespace {

struct PlacementCase {
  const char* name;
  PhysicalEdges work_area;
  uint32_t dpi;
  WindowBounds expected;  // for origin (10, 10) and size 1280 x 720
};

void PrintTo(const PlacementCase& placement_case, std::ostream* out) {
  *out << placement_case.name;
}

class FirstWindowPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(FirstWindowPlacement, LiesInsideTheWorkAreaAndIsUnchangedWhereItFits) {
  const PlacementCase& placement = GetParam();

  const WindowBounds bounds =
      FitWindowToWorkArea(placement.work_area, placement.dpi, {10, 10}, {1280, 720});

  EXPECT_EQ(bounds, placement.expected);
  // Title bar and frame on the screen and clear of the taskbar.
  EXPECT_GE(bounds.x, placement.work_area.left);
  EXPECT_GE(bounds.y, placement.work_area.top);
  EXPECT_LE(bounds.x + bounds.width, placement.work_area.right);
  EXPECT_LE(bounds.y + bounds.height, placement.work_area.bottom);
}

// Taskbars as Windows draws them: 40 px at 96 DPI, 48 px at 120 and 144 (72
// physical), 84 physical at 168.
INSTANTIATE_TEST_SUITE_P(
    Screens, FirstWindowPlacement,
    testing::Values(
        // 15, 15, 1920 x 1080 would hide the right edge, the close button and
        // the bottom 87 px.
        PlacementCase{
            "Dpi144On1920x1080BottomTaskbar", {0, 0, 1920, 1008}, 144, {0, 0, 1920, 1008}},
        // 2240 x 1260 is wider and taller than the whole screen.
        PlacementCase{"Dpi168On1920x1080BottomTaskbar", {0, 0, 1920, 996}, 168, {0, 0, 1920, 996}},
        // The size fits: only the bottom edge comes up out of the taskbar.
        PlacementCase{"Dpi96On1366x768BottomTaskbar", {0, 0, 1366, 728}, 96, {10, 8, 1280, 720}},
        PlacementCase{"TopTaskbar", {0, 40, 1920, 1080}, 96, {10, 40, 1280, 720}},
        PlacementCase{"LeftTaskbar", {62, 0, 1920, 1080}, 96, {62, 10, 1280, 720}},
        // A second monitor left of the primary one (negative coordinates).
        PlacementCase{"MonitorLeftOfThePrimary", {-1366, 0, 0, 728}, 96, {-1280, 8, 1280, 720}},
        // A monitor right of and below the primary one, at 120 DPI.
        PlacementCase{
            "MonitorRightOfThePrimary", {1920, 200, 3840, 1232}, 120, {1920, 200, 1600, 900}},
        // Where the scaled rectangle fits, it is exactly the scaled one.
        PlacementCase{"Dpi96On1920x1080Unchanged", {0, 0, 1920, 1040}, 96, {10, 10, 1280, 720}},
        PlacementCase{"Dpi120On1920x1080Unchanged", {0, 0, 1920, 1032}, 120, {12, 12, 1600, 900}},
        PlacementCase{"Dpi192On3840x2160Unchanged", {0, 0, 3840, 2064}, 192, {20, 20, 2560, 1440}},
        // A rectangle that ends exactly on the work area's edges fits.
        PlacementCase{"EndsOnTheEdges", {0, 0, 1290, 730}, 96, {10, 10, 1280, 720}}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return info.param.name; });

TEST(FirstWindowPlacementTest, EmptyWorkAreaLeavesTheScaledRectangle) {
  for (const PhysicalEdges& empty :
       {PhysicalEdges{0, 0, 0, 0}, PhysicalEdges{0, 0, 1920, 0}, PhysicalEdges{100, 0, 50, 1080}}) {
    EXPECT_EQ(FitWindowToWorkArea(empty, 120, {10, 10}, {1280, 720}),
              (WindowBounds{12, 12, 1600, 900}));
  }
}

TEST(FirstWindowPlacementTest, ScalingTruncatesTowardZero) {
  // 120/96 = 1.25: 10 -> 12.5 -> 12, -7 -> -8.75 -> -8, 101 -> 126.25 -> 126.
  EXPECT_EQ(ScaleToDpi(120, {10, -7}, {101, 50}), (WindowBounds{12, -8, 126, 62}));
  EXPECT_EQ(ScaleToDpi(144, {10, 10}, {1280, 720}), (WindowBounds{15, 15, 1920, 1080}));
}

TEST(FirstWindowPlacementTest, CoordinatesNearTheEndsOfTheRangeDoNotOverflow) {
  // The right edge of an origin near the largest coordinate is past it.
  EXPECT_EQ(FitWindowToWorkArea({0, 0, 1920, 1080}, 96, {INT32_MAX - 100, 10}, {1280, 720}),
            (WindowBounds{640, 10, 1280, 720}));
  // A work area wider than the largest coordinate.
  EXPECT_EQ(FitWindowToWorkArea({INT32_MIN, 0, INT32_MAX, 1080}, 96, {10, 10}, {1280, 720}),
            (WindowBounds{10, 10, 1280, 720}));
}

}  // namespace
