/*
 * Drives the top-level window with real window handles, while Imports() supplies the DPI, the work
 * area and the forced failures, and records calls and messages. Creation reads those inputs, so a
 * test sets them before Create. It then works a RecordingWindow through calls or messages and
 * compares what was recorded with what Windows reports about the handle. The record spans the
 * window's whole life, so counts taken after creation are compared with a starting value, and a
 * message must be absent from creation onward to pass a Not(Contains) check.
 */
#include "window/win32_window.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <memory>
#include <ostream>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unique_resource.h"
#include "window/testing/window_test_support.h"

using quorva::LogicalPoint;
using quorva::LogicalSize;
using quorva::Win32Window;

namespace {

using quorva_testing::ClassRegistration;
using quorva_testing::Event;
using quorva_testing::Imports;
using quorva_testing::RecordingWindow;
using quorva_testing::Seen;
using quorva_testing::WindowCreation;
using quorva_testing::WindowTest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Must equal the name the window registers. TopLevelCreations filters on it, and one test creates
// a window of this class directly.
constexpr wchar_t kClassName[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

// A monitor large enough for every window the creation tests ask for.
constexpr RECT kRoomyWorkArea = {-8192, -8192, 8192, 8192};

using Edges = std::array<LONG, 4>;

// RECT has no operator==, so rectangles are compared as arrays, which gtest can also print on a
// mismatch. Index 2 is the right edge, which for a client rectangle is its width.
Edges EdgesOf(const RECT& rect) { return {rect.left, rect.top, rect.right, rect.bottom}; }

// Screen coordinates with the frame included, so the result matches the x, y, width and height
// passed to CreateWindowExW, not the client area.
Edges ScreenRectOf(HWND window) {
  RECT rect = {};
  GetWindowRect(window, &rect);
  return EdgesOf(rect);
}

// |child|'s rectangle in its parent's client coordinates.
Edges RectInParentOf(HWND child) {
  RECT rect = {};
  GetWindowRect(child, &rect);
  // A RECT has the layout of two POINTs, hence the cast and the count of 2. HWND_DESKTOP as the
  // source means the input is in screen coordinates, which is what GetWindowRect delivers.
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&rect), 2);
  return EdgesOf(rect);
}

// A client rectangle starts at 0, 0, so right and bottom are the width and height. That makes it
// directly comparable with RectInParentOf for a child that fills the area.
Edges ClientRectOf(HWND window) {
  RECT rect = {};
  GetClientRect(window, &rect);
  return EdgesOf(rect);
}

// |rect| holds edges, while CreateWindowExW takes a size: {5, 5, 20, 20} gives a 15 x 15 window at
// 5, 5. The create parameter is null, so a window of the top-level class made here carries no
// object pointer. The caller owns the result, and the window lasts as long as the returned object.
quorva::UniqueWindow MakeWindow(const wchar_t* class_name, DWORD style, HWND parent,
                                RECT rect = {0, 0, 100, 100}) {
  return quorva::UniqueWindow(CreateWindowExW(0, class_name, L"", style, rect.left, rect.top,
                                              rect.right - rect.left, rect.bottom - rect.top,
                                              parent, nullptr, GetModuleHandleW(nullptr), nullptr));
}

// The defaults are logical units, which the tests multiply by DPI / 96 to get the expected pixels.
// The title has 9 characters, the number the WM_GETTEXTLENGTH checks expect.
bool Create(Win32Window& window, LogicalPoint origin = {10, 10}, LogicalSize size = {1280, 720}) {
  return window.CreateNativeWindow(L"Quorva AI", origin, size);
}

// The CreateWindowExW calls for the top-level class, leaving out the test's
// own helper windows.
std::vector<WindowCreation> TopLevelCreations() {
  // Collected into a copy, so the result stays as it was when a later call adds to the recorded
  // creations.
  std::vector<WindowCreation> creations;
  for (const WindowCreation& creation : Imports().creations) {
    if (creation.class_name == kClassName) {
      creations.push_back(creation);
    }
  }
  return creations;
}

// The messages of |window| that reached DefWindowProcW.
std::vector<UINT> DefaultProcessed(HWND window) {
  // Kept in the order of arrival and with repeats, since a message type can reach default
  // processing more than once.
  std::vector<UINT> messages;
  for (const Event& event : Imports().Of(Seen::kDefWindowProc, window)) {
    messages.push_back(event.message);
  }
  return messages;
}

// ---------------------------------------------------------------------------
// Creation
// ---------------------------------------------------------------------------

struct DpiCase {
  // The DPI is the input. The other fields are the pixels expected for the default request of 10,
  // 10 and 1280 x 720.
  UINT dpi;
  int x, y, width, height;
};

// gtest finds this overload by argument-dependent lookup and uses it to describe the parameter;
// without it a struct is printed as raw bytes.
void PrintTo(const DpiCase& dpi_case, std::ostream* out) { *out << dpi_case.dpi << " DPI"; }

class CreationAtDpi : public WindowTest, public testing::WithParamInterface<DpiCase> {};

// The scale is DPI / 96 with the fraction cut off. At 168 DPI it is 1.75, so the origin 10 becomes
// 17.5 and then 17, and 1280 x 720 becomes 2240 x 1260. The roomy work area keeps the fitting step
// from changing these numbers.
TEST_P(CreationAtDpi, CreatesTheHiddenWindowScaledAndTruncatedWhereItFits) {
  const DpiCase& expected = GetParam();
  Imports().dpi = expected.dpi;
  Imports().work_area = kRoomyWorkArea;
  RecordingWindow window;

  ASSERT_TRUE(Create(window));

  // The DPI of the monitor nearest the unscaled origin.
  ASSERT_EQ(Imports().monitor_queries.size(), 1u);
  EXPECT_EQ(Imports().monitor_queries[0].point.x, 10);
  EXPECT_EQ(Imports().monitor_queries[0].point.y, 10);
  EXPECT_EQ(Imports().monitor_queries[0].flags, static_cast<DWORD>(MONITOR_DEFAULTTONEAREST));
  EXPECT_THAT(Imports().dpi_queries,
              ElementsAre(MonitorFromPoint(POINT{10, 10}, MONITOR_DEFAULTTONEAREST)));

  const std::vector<WindowCreation> creations = TopLevelCreations();
  ASSERT_EQ(creations.size(), 1u);
  const WindowCreation& creation = creations[0];
  EXPECT_EQ(creation.ex_style, 0u);
  EXPECT_EQ(creation.title, L"Quorva AI");
  EXPECT_EQ(creation.style, static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(creation.x, expected.x);
  EXPECT_EQ(creation.y, expected.y);
  EXPECT_EQ(creation.width, expected.width);
  EXPECT_EQ(creation.height, expected.height);
  EXPECT_EQ(creation.parent, nullptr);
  EXPECT_EQ(creation.menu, nullptr);
  EXPECT_EQ(creation.instance, GetModuleHandleW(nullptr));
  // Converted to the base pointer before the comparison, because the window procedure gets the
  // parameter back as an untyped pointer. It must be read as the type it was stored as, and a
  // derived pointer need not have the same address.
  EXPECT_EQ(creation.param, static_cast<Win32Window*>(&window));

  HWND native = window.native_window();
  ASSERT_TRUE(IsWindow(native));
  EXPECT_FALSE(IsWindowVisible(native));
  // Wine keeps the requested rectangle as long as it fits the screen.
  if (expected.width <= GetSystemMetrics(SM_CXSCREEN) &&
      expected.height <= GetSystemMetrics(SM_CYSCREEN)) {
    EXPECT_EQ(ScreenRectOf(native), (Edges{expected.x, expected.y, expected.x + expected.width,
                                           expected.y + expected.height}));
  }
}

// 120 and 168 DPI tell truncation from rounding: they give origins of 12.5 and 17.5, while the
// other cases come out whole.
INSTANTIATE_TEST_SUITE_P(MonitorDpis, CreationAtDpi,
                         testing::Values(DpiCase{96, 10, 10, 1280, 720},
                                         DpiCase{120, 12, 12, 1600, 900},
                                         DpiCase{144, 15, 15, 1920, 1080},
                                         DpiCase{168, 17, 17, 2240, 1260},
                                         DpiCase{192, 20, 20, 2560, 1440}));

using CreateNativeWindowTest = WindowTest;

// At 120 DPI the scale is 1.25, so x = -7 becomes -8.75 and then -8, where rounding down would
// give -9. The monitor query must carry -7, 3001 itself: the scale is not known until a monitor
// has been chosen, and the scaled point could lie on another one.
TEST_F(CreateNativeWindowTest, MonitorIsFoundFromTheUnscaledOriginAndNegativesTruncateTowardZero) {
  Imports().dpi = 120;
  Imports().work_area = kRoomyWorkArea;
  RecordingWindow window;

  ASSERT_TRUE(Create(window, {-7, 3001}, {101, 50}));

  ASSERT_EQ(Imports().monitor_queries.size(), 1u);
  EXPECT_EQ(Imports().monitor_queries[0].point.x, -7);
  EXPECT_EQ(Imports().monitor_queries[0].point.y, 3001);
  const std::vector<WindowCreation> creations = TopLevelCreations();
  ASSERT_EQ(creations.size(), 1u);
  // -8.75, 3751.25, 126.25, 62.5
  EXPECT_EQ(creations[0].x, -8);
  EXPECT_EQ(creations[0].y, 3751);
  EXPECT_EQ(creations[0].width, 126);
  EXPECT_EQ(creations[0].height, 62);
}

// The size is limited first: 1920 stays, and 1080 becomes 1008. Then the position is shifted: 15 +
// 1920 passes 1920, so x becomes 0, and 15 + 1008 passes 1008, so y becomes 0. With the order
// reversed, y would be worked out from a height that is about to change.
TEST_F(CreateNativeWindowTest, FitsTheWindowIntoTheWorkAreaOfTheMonitorItsDpiCameFrom) {
  // 1920 x 1080 at 144 DPI with a 72 px taskbar: 15, 15, 1920 x 1080 would
  // run past the right edge and under the taskbar.
  Imports().dpi = 144;
  Imports().work_area = RECT{0, 0, 1920, 1008};
  RecordingWindow window;

  ASSERT_TRUE(Create(window));

  // Both lists hold monitor handles. They must match, or a size scaled for one monitor would be
  // fitted into the work area of another.
  EXPECT_EQ(Imports().monitor_info_queries, Imports().dpi_queries);
  const std::vector<WindowCreation> creations = TopLevelCreations();
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ((Edges{creations[0].x, creations[0].y, creations[0].width, creations[0].height}),
            (Edges{0, 0, 1920, 1008}));
  EXPECT_EQ(ScreenRectOf(window.native_window()), (Edges{0, 0, 1920, 1008}));
}

// A failed query is not a failed creation. The rectangle scaled by 1.5 is used unfitted: 10
// becomes 15, and 1280 x 720 becomes 1920 x 1080. The check for one query shows that the work area
// was asked for and not simply skipped.
TEST_F(CreateNativeWindowTest, WithoutMonitorInformationTheScaledRectangleIsUsed) {
  Imports().dpi = 144;
  Imports().fail_monitor_info = true;
  RecordingWindow window;

  ASSERT_TRUE(Create(window));

  ASSERT_EQ(Imports().monitor_info_queries.size(), 1u);
  const std::vector<WindowCreation> creations = TopLevelCreations();
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_EQ((Edges{creations[0].x, creations[0].y, creations[0].width, creations[0].height}),
            (Edges{15, 15, 1920, 1080}));
}

// Creation starts by clearing away a previous window, so the destroyed hook runs even on a new
// object and sees a null handle. A derived hook must cope with that.
TEST_F(CreateNativeWindowTest, RunsTheDestroyedHookFirstThenTheCreatedHookOnTheHiddenWindow) {
  RecordingWindow window;

  ASSERT_TRUE(Create(window));

  const std::vector<Event>& events = Imports().events;
  // Finds the first event of its kind. Both searches run over the same vector, so comparing the
  // iterators compares the order in which the hooks ran.
  auto destroyed = std::find_if(events.begin(), events.end(), [](const Event& event) {
    return event.what == Seen::kWindowDestroyedHook;
  });
  auto created = std::find_if(events.begin(), events.end(), [](const Event& event) {
    return event.what == Seen::kWindowCreatedHook;
  });
  // Both must be found before the comparison and the dereferences below, since an end iterator
  // refers to no event.
  ASSERT_NE(destroyed, events.end());
  ASSERT_NE(created, events.end());
  EXPECT_LT(destroyed, created);
  EXPECT_EQ(destroyed->window, nullptr);  // nothing existed yet
  EXPECT_EQ(created->window, window.native_window());
  EXPECT_EQ(window.destroyed_hooks, 1);
  EXPECT_EQ(window.created_hooks, 1);
  EXPECT_FALSE(IsWindowVisible(window.native_window()));
}

// The window class is tied to the life of the objects, not to a successful creation. It stays
// registered after the failure, and the retry on the same object works with the single
// registration made before.
TEST_F(CreateNativeWindowTest, FailedCreationRunsNoCreatedHookAndKeepsTheClass) {
  Imports().fail_create_window = true;
  RecordingWindow window;

  EXPECT_FALSE(Create(window));

  EXPECT_EQ(window.native_window(), nullptr);
  EXPECT_EQ(window.created_hooks, 0);
  EXPECT_TRUE(WindowClassRegistered());

  // The class is not registered again for the next attempt.
  Imports().fail_create_window = false;
  EXPECT_TRUE(Create(window));
  EXPECT_EQ(Imports().registrations.size(), 1u);
}

// A false result does not mean there is no window. When the hook refuses, the object still holds
// the hidden native window until it is destroyed or replaced.
TEST_F(CreateNativeWindowTest, FalseFromTheCreatedHookLeavesTheHiddenWindow) {
  RecordingWindow window;
  window.created_result = false;

  EXPECT_FALSE(Create(window));

  EXPECT_EQ(window.created_hooks, 1);
  EXPECT_TRUE(IsWindow(window.native_window()));
  EXPECT_FALSE(IsWindowVisible(window.native_window()));
}

// Replacing a window goes through the normal destruction of the old one, quit message included. A
// caller that creates again with the flag set therefore gets a quit with code 0 although a new
// window exists.
TEST_F(CreateNativeWindowTest, SecondCreationDestroysTheFirstWindowAndPostsItsQuit) {
  RecordingWindow window;
  ASSERT_TRUE(Create(window));
  window.SetQuitWhenDestroyed(true);
  HWND first = window.native_window();

  ASSERT_TRUE(Create(window));

  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(window.native_window()));
  EXPECT_NE(window.native_window(), first);
  EXPECT_THAT(Imports().quit_codes, ElementsAre(0));
  EXPECT_EQ(Imports().registrations.size(), 1u);
  EXPECT_EQ(window.created_hooks, 2);
}

// The result is the earlier visibility, as ShowWindow reports it, not success. The first call
// returns false although it does show the window.
TEST_F(CreateNativeWindowTest, ShowReportsWhetherTheWindowWasAlreadyVisible) {
  RecordingWindow window;
  ASSERT_TRUE(Create(window));

  EXPECT_FALSE(window.ShowNativeWindow());
  EXPECT_TRUE(IsWindowVisible(window.native_window()));
  EXPECT_TRUE(window.ShowNativeWindow());
}

TEST_F(CreateNativeWindowTest, ClientBoundsAreEmptyWithoutAWindow) {
  RecordingWindow window;
  EXPECT_EQ(EdgesOf(window.GetClientBounds()), (Edges{0, 0, 0, 0}));

  ASSERT_TRUE(Create(window));
  EXPECT_EQ(EdgesOf(window.GetClientBounds()), ClientRectOf(window.native_window()));
  // Without this, the comparison above would also hold if both rectangles were empty.
  EXPECT_GT(window.GetClientBounds().right, 0);
}

// ---------------------------------------------------------------------------
// Window class
// ---------------------------------------------------------------------------

using WindowClassTest = WindowTest;

// The registration follows the number of live objects. Destroying the first object leaves the
// class in place for the second, destroying the second removes it, and a new object registers it
// again, which makes two registrations in all.
TEST_F(WindowClassTest, RegisteredOnceWhileObjectsLiveAndDroppedAfterTheLast) {
  ASSERT_FALSE(WindowClassRegistered());
  auto first = std::make_unique<RecordingWindow>();
  auto second = std::make_unique<RecordingWindow>();
  ASSERT_TRUE(Create(*first));
  ASSERT_TRUE(Create(*second));

  ASSERT_EQ(Imports().registrations.size(), 1u);
  const ClassRegistration& registration = Imports().registrations[0];
  EXPECT_EQ(registration.class_name, kClassName);
  EXPECT_EQ(registration.fields.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_NE(registration.fields.lpfnWndProc, nullptr);
  EXPECT_EQ(registration.fields.cbClsExtra, 0);
  EXPECT_EQ(registration.fields.cbWndExtra, 0);
  EXPECT_EQ(registration.fields.hInstance, GetModuleHandleW(nullptr));
  // LoadIconW and LoadCursorW return the shared handle of a resource that is already loaded, so
  // loading it again here gives a value that can be compared.
  EXPECT_EQ(registration.fields.hIcon, LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101)));
  EXPECT_EQ(registration.fields.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(registration.fields.hbrBackground, nullptr);
  EXPECT_EQ(registration.fields.lpszMenuName, nullptr);

  // Saved now, because the object can no longer be asked for its handle after the reset below.
  HWND second_window = second->native_window();
  first.reset();
  EXPECT_TRUE(WindowClassRegistered());
  // The second window must still be served after the first object is gone; 9 is the length of its
  // title.
  EXPECT_EQ(second->Dispatch(WM_GETTEXTLENGTH), 9);

  second.reset();
  EXPECT_FALSE(IsWindow(second_window));
  EXPECT_FALSE(WindowClassRegistered());

  // A later window registers the class again.
  RecordingWindow third;
  ASSERT_TRUE(Create(third));
  EXPECT_EQ(Imports().registrations.size(), 2u);
  EXPECT_TRUE(WindowClassRegistered());
}

// Deleting the object has to destroy the open window first and drop the class afterwards, because
// Windows refuses to unregister a class that still has windows. The quit is still posted, since
// the base handler sees WM_DESTROY.
TEST_F(WindowClassTest, LastObjectDestroyedWithItsWindowStillOpen) {
  auto window = std::make_unique<RecordingWindow>();
  ASSERT_TRUE(Create(*window));
  window->SetQuitWhenDestroyed(true);
  HWND native = window->native_window();
  // The counts come from Imports(), not from the counters in the window object, because they are
  // read again after that object has been deleted.
  const size_t hooks_before = Imports().Of(Seen::kWindowDestroyedHook).size();
  const size_t handled_before = Imports().Of(Seen::kHandleMessage).size();

  window.reset();

  EXPECT_FALSE(IsWindow(native));
  EXPECT_FALSE(WindowClassRegistered());
  EXPECT_THAT(Imports().quit_codes, ElementsAre(0));
  // From the destructor on, the base handler and hooks run, not the derived ones.
  EXPECT_EQ(Imports().Of(Seen::kWindowDestroyedHook).size(), hooks_before);
  EXPECT_EQ(Imports().Of(Seen::kHandleMessage).size(), handled_before);
}

// ---------------------------------------------------------------------------
// Message routing
// ---------------------------------------------------------------------------

using WindowProcedureTest = WindowTest;

// Windows sends WM_GETMINMAXINFO to a new top-level window before WM_NCCREATE. The object pointer
// arrives with WM_NCCREATE and is kept in GWLP_USERDATA, so earlier messages have no object to go
// to and must get default processing. WM_CREATE, which comes later, is the handler's to see.
TEST_F(WindowProcedureTest, MessagesBeforeNcCreateAndNcCreateItselfSkipTheHandler) {
  RecordingWindow window;
  ASSERT_TRUE(Create(window));
  HWND native = window.native_window();

  // Narrowed to this handle, so that messages of other windows cannot count as coming before its
  // WM_NCCREATE.
  std::vector<Event> events;
  for (const Event& event : Imports().events) {
    if (event.window == native) {
      events.push_back(event);
    }
  }
  auto nc_create = std::find_if(events.begin(), events.end(),
                                [](const Event& event) { return event.message == WM_NCCREATE; });
  ASSERT_NE(nc_create, events.end());
  EXPECT_EQ(nc_create->what, Seen::kDefWindowProc);
  std::vector<UINT> before_nc_create;
  for (auto event = events.begin(); event != nc_create; ++event) {
    EXPECT_EQ(event->what, Seen::kDefWindowProc) << "message " << event->message;
    before_nc_create.push_back(event->message);
  }
  EXPECT_THAT(before_nc_create, Contains(static_cast<UINT>(WM_GETMINMAXINFO)));

  EXPECT_THAT(window.handled, Not(Contains(static_cast<UINT>(WM_NCCREATE))));
  EXPECT_THAT(window.handled, Contains(static_cast<UINT>(WM_CREATE)));
  EXPECT_EQ(GetWindowLongPtrW(native, GWLP_USERDATA),
            reinterpret_cast<LONG_PTR>(static_cast<Win32Window*>(&window)));
}

// A message the base does not consume must pass through the handler to default processing with its
// result intact. Here that result is the title length, 9.
TEST_F(WindowProcedureTest, OtherMessagesGetDefaultProcessingForTheirWindow) {
  RecordingWindow window;
  ASSERT_TRUE(Create(window));
  HWND native = window.native_window();

  EXPECT_EQ(window.Dispatch(WM_GETTEXTLENGTH), 9);
  EXPECT_THAT(DefaultProcessed(native), Contains(static_cast<UINT>(WM_GETTEXTLENGTH)));
}

// ---------------------------------------------------------------------------
// Base message handling
// ---------------------------------------------------------------------------

struct MessageCase {
  UINT message;
  WPARAM wparam;
};

// The message is printed in hexadecimal and the stream is set back to decimal before wparam, so
// later output on it is decimal too.
void PrintTo(const MessageCase& message_case, std::ostream* out) {
  *out << "message 0x" << std::hex << message_case.message << " wparam " << std::dec
       << message_case.wparam;
}

class WithoutContent : public WindowTest, public testing::WithParamInterface<MessageCase> {};

// With no content there is nothing to lay out or focus. Passing a null handle on to SetFocus would
// take the keyboard focus away, which the comparison with the earlier focus would show. The
// messages still count as handled: the answer is 0 and default processing does not see them.
TEST_P(WithoutContent, SizeAndActivateAnswerZeroAndTouchNothing) {
  RecordingWindow window;
  ASSERT_TRUE(Create(window));
  HWND native = window.native_window();
  SetFocus(native);
  HWND focus_before = GetFocus();
  const Edges frame_before = ScreenRectOf(native);

  EXPECT_EQ(window.Dispatch(GetParam().message, GetParam().wparam), 0);

  EXPECT_EQ(GetFocus(), focus_before);
  // With no content to lay out, the window itself is not moved or resized.
  EXPECT_EQ(ScreenRectOf(native), frame_before);
  EXPECT_THAT(DefaultProcessed(native), Not(Contains(GetParam().message)));
}

INSTANTIATE_TEST_SUITE_P(Messages, WithoutContent,
                         testing::Values(MessageCase{WM_SIZE, SIZE_RESTORED},
                                         MessageCase{WM_SIZE, SIZE_MINIMIZED},
                                         MessageCase{WM_ACTIVATE, WA_ACTIVE},
                                         MessageCase{WM_ACTIVATE, WA_INACTIVE}));

// A window with a content window that starts out as the child of another
// window, as a view does before it is attached.
class WithContent : public WindowTest {
 protected:
  // The base SetUp runs before the windows here are made, and the base TearDown after the holder
  // and content are released. A failed assertion here makes gtest skip the test body, so tests can
  // rely on the handles.
  void SetUp() override {
    WindowTest::SetUp();
    ASSERT_TRUE(Create(window_));
    holder_ = MakeWindow(L"STATIC", WS_OVERLAPPED, nullptr);
    // A WS_CHILD window needs a parent, hence the holder. Its 15 x 15 rectangle at 5, 5 differs
    // from the client area, so a missing layout is noticed.
    content_ = MakeWindow(L"STATIC", WS_CHILD | WS_VISIBLE, holder_.get(), {5, 5, 20, 20});
    ASSERT_TRUE(content_);
  }

  // Attached content is a child of the native window of |window_|, and destroying a parent
  // destroys its children. The content is released first, while its handle is still valid;
  // |window_| is a member and goes later, with the fixture.
  void TearDown() override {
    content_.reset();
    holder_.reset();
    WindowTest::TearDown();
  }

  HWND native() const { return window_.native_window(); }

  RecordingWindow window_;
  quorva::UniqueWindow holder_;
  quorva::UniqueWindow content_;
};

// Attaching changes the parent, the rectangle and the focus, but must leave the style bits alone.
// The content has to arrive as WS_CHILD already.
TEST_F(WithContent, AttachedContentFillsTheClientAreaAndHasTheFocus) {
  const LONG style = GetWindowLongW(content_.get(), GWL_STYLE);

  window_.AttachContent(content_.get());

  EXPECT_EQ(GetParent(content_.get()), native());
  EXPECT_EQ(RectInParentOf(content_.get()), ClientRectOf(native()));
  EXPECT_EQ(GetFocus(), content_.get());
  EXPECT_EQ(GetWindowLongW(content_.get(), GWL_STYLE), style);
}

// Minimising also sends WM_SIZE, with an empty client area, so the content shrinks to 0, 0, 0, 0.
// The restore must then bring it back to the full area.
TEST_F(WithContent, ContentFollowsEveryResizeMinimisingIncluded) {
  window_.AttachContent(content_.get());
  window_.ShowNativeWindow();

  // SetWindowPos delivers WM_SIZE before it returns, so the content can be checked at once without
  // running a message loop.
  SetWindowPos(native(), nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_EQ(RectInParentOf(content_.get()), ClientRectOf(native()));
  // Rules out the case where the content matches because both rectangles are empty.
  EXPECT_GT(ClientRectOf(native())[2], 0);

  ShowWindow(native(), SW_MINIMIZE);
  EXPECT_EQ(RectInParentOf(content_.get()), (Edges{0, 0, 0, 0}));

  ShowWindow(native(), SW_RESTORE);
  EXPECT_EQ(RectInParentOf(content_.get()), ClientRectOf(native()));
  EXPECT_GT(ClientRectOf(native())[2], 0);
  EXPECT_THAT(DefaultProcessed(native()), Not(Contains(static_cast<UINT>(WM_SIZE))));
}

class ActivationWithContent : public WithContent, public testing::WithParamInterface<WPARAM> {};

// The focus goes to the content for WA_INACTIVE as well; the handler does not tell the activation
// states apart.
TEST_P(ActivationWithContent, GivesTheFocusToTheContent) {
  window_.AttachContent(content_.get());
  // AttachContent has already focused the content. The focus is moved back to the parent so that
  // the final check depends on the WM_ACTIVATE handling.
  SetFocus(native());
  ASSERT_EQ(GetFocus(), native());

  EXPECT_EQ(window_.Dispatch(WM_ACTIVATE, GetParam()), 0);

  EXPECT_EQ(GetFocus(), content_.get());
  EXPECT_THAT(DefaultProcessed(native()), Not(Contains(static_cast<UINT>(WM_ACTIVATE))));
}

INSTANTIATE_TEST_SUITE_P(States, ActivationWithContent,
                         testing::Values(WA_ACTIVE, WA_CLICKACTIVE, WA_INACTIVE));

// The window must take over position and size from the suggested rectangle, here 1600 x 900 at 30,
// 40, while staying behind the other window. A DPI change can reach a window in the background,
// which should not come forward because of it.
TEST_F(WindowProcedureTest, DpiChangeTakesTheSuggestedRectWithoutRaisingOrActivating) {
  RecordingWindow window;
  ASSERT_TRUE(Create(window));
  window.ShowNativeWindow();
  quorva::UniqueWindow other =
      MakeWindow(L"STATIC", WS_OVERLAPPED | WS_VISIBLE, nullptr, {50, 50, 250, 250});
  SetForegroundWindow(other.get());
  SetActiveWindow(other.get());
  HWND active = GetActiveWindow();
  HWND native = window.native_window();
  // Walks down the z-order from |upper|. Reaching |lower| means it lies underneath; running out of
  // windows means it does not.
  auto is_above = [](HWND upper, HWND lower) {
    for (HWND next = GetWindow(upper, GW_HWNDNEXT); next != nullptr;
         next = GetWindow(next, GW_HWNDNEXT)) {
      if (next == lower) return true;
    }
    return false;
  };
  // Establishes the starting order. Without it, the same check after the message would say nothing
  // about raising.
  ASSERT_TRUE(is_above(other.get(), native));

  // WM_DPICHANGED carries a pointer to the rectangle in lparam. A local is enough, because the
  // message is dispatched and answered before it goes out of scope.
  RECT suggested = {30, 40, 30 + 1600, 40 + 900};
  EXPECT_EQ(
      window.Dispatch(WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested)),
      0);

  EXPECT_EQ(ScreenRectOf(native), EdgesOf(suggested));
  EXPECT_EQ(GetActiveWindow(), active);
  EXPECT_TRUE(is_above(other.get(), native));
  EXPECT_THAT(DefaultProcessed(native), Not(Contains(static_cast<UINT>(WM_DPICHANGED))));
}

// A null lparam must not be dereferenced. The message is still answered with 0, and the window
// keeps its rectangle.
TEST_F(WindowProcedureTest, DpiChangeWithoutASuggestedRectLeavesTheWindowAlone) {
  RecordingWindow window;
  ASSERT_TRUE(Create(window));
  const Edges before = ScreenRectOf(window.native_window());

  EXPECT_EQ(window.Dispatch(WM_DPICHANGED, MAKEWPARAM(120, 120), 0), 0);

  EXPECT_EQ(ScreenRectOf(window.native_window()), before);
}

// The stray window passes a null create parameter, so its user data stays 0 and its messages get
// default processing, WM_CREATE included. |window| must exist first, since it keeps the class
// registered. The stray is declared after it and so is destroyed before it, while the class is
// still there.
TEST_F(WindowProcedureTest, WindowOfTheClassWithoutAnObjectGetsDefaultProcessing) {
  RecordingWindow window;
  ASSERT_TRUE(Create(window));

  // Another window of the same class, created without a Win32Window.
  quorva::UniqueWindow stray = MakeWindow(kClassName, WS_OVERLAPPEDWINDOW, nullptr);
  ASSERT_TRUE(stray);

  EXPECT_EQ(GetWindowLongPtrW(stray.get(), GWLP_USERDATA), 0);
  EXPECT_THAT(DefaultProcessed(stray.get()), Contains(static_cast<UINT>(WM_CREATE)));
  EXPECT_EQ(Imports().Of(Seen::kHandleMessage, stray.get()).size(), 0u);
  EXPECT_TRUE(IsWindow(window.native_window()));
}

// ---------------------------------------------------------------------------
// Destruction and quitting
// ---------------------------------------------------------------------------

class ClosingTheWindow : public WindowTest, public testing::WithParamInterface<bool> {};

// Default processing of WM_CLOSE destroys the window, which brings WM_DESTROY to the handler. This
// path does not pass through DestroyNativeWindow, so the hook runs once here, not twice.
TEST_P(ClosingTheWindow, DestroysItAndQuitsOnlyWhenAsked) {
  const bool quit_when_destroyed = GetParam();
  RecordingWindow window;
  ASSERT_TRUE(Create(window));
  window.SetQuitWhenDestroyed(quit_when_destroyed);
  HWND native = window.native_window();
  // Creation has already run the hook, so the count is compared with this value and not with zero.
  const int hooks_before = window.destroyed_hooks;

  // As the user would: WM_CLOSE through the message loop.
  PostMessageW(native, WM_CLOSE, 0, 0);
  const std::vector<int> quits = DrainQuitMessages();

  EXPECT_FALSE(IsWindow(native));
  // The object must let go of the handle during WM_DESTROY. Otherwise it would keep a handle that
  // no longer names a window and try to destroy it again later.
  EXPECT_EQ(window.native_window(), nullptr);
  EXPECT_EQ(window.destroyed_hooks, hooks_before + 1);
  EXPECT_THAT(window.handled, Contains(static_cast<UINT>(WM_DESTROY)));
  if (quit_when_destroyed) {
    // The first check sees the request to quit with code 0, the second that the message loop
    // received it.
    EXPECT_THAT(Imports().quit_codes, ElementsAre(0));
    EXPECT_THAT(quits, ElementsAre(0));
  } else {
    EXPECT_THAT(Imports().quit_codes, IsEmpty());
    EXPECT_THAT(quits, IsEmpty());
  }
  // The object is still alive, so the class stays.
  EXPECT_TRUE(WindowClassRegistered());
  // WM_DESTROY is handled; WM_NCDESTROY still gets the default processing of
  // the window it belongs to.
  EXPECT_THAT(DefaultProcessed(native), Not(Contains(static_cast<UINT>(WM_DESTROY))));
  EXPECT_THAT(DefaultProcessed(native), Contains(static_cast<UINT>(WM_NCDESTROY)));
}

INSTANTIATE_TEST_SUITE_P(QuitWhenDestroyed, ClosingTheWindow, testing::Bool());

// DestroyNativeWindow runs the hook itself, and the WM_DESTROY it causes runs it again, hence + 2.
// The quit is tied to WM_DESTROY, which a window gets once. The later call has no window and adds
// one hook run, giving + 3, and no further quit.
TEST_F(WindowTest, DestroyNativeWindowRunsTheHookTwiceAndQuitsOnce) {
  RecordingWindow window;
  ASSERT_TRUE(Create(window));
  window.SetQuitWhenDestroyed(true);
  HWND native = window.native_window();
  const int hooks_before = window.destroyed_hooks;

  window.DestroyNativeWindow();

  EXPECT_FALSE(IsWindow(native));
  EXPECT_EQ(window.native_window(), nullptr);
  EXPECT_EQ(window.destroyed_hooks, hooks_before + 2);
  EXPECT_THAT(Imports().quit_codes, ElementsAre(0));
  EXPECT_TRUE(WindowClassRegistered());

  // Nothing left to destroy: the hook still runs, no quit follows.
  window.DestroyNativeWindow();
  EXPECT_EQ(window.destroyed_hooks, hooks_before + 3);
  EXPECT_THAT(Imports().quit_codes, ElementsAre(0));
}

}  // namespace
