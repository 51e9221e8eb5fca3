// The start-up sequence of quorva_ai.exe, run by calling wWinMain in this
// process. Link seams stand in for the job, the message box and COM; the
// window and the engine are real, on the stand-in embedding.

#include <windows.h>
#include <objbase.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "base/unique_resource.h"
#include "embedding/flutter_desktop_embedding.h"
#include "testing/real_import.h"
#include "testing/window_lookup.h"

using quorva_testing::RealImport;

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int);

namespace {

// Which job step fails, if any.
enum class JobFailure { kNone, kCreate, kSetInformation, kAssign };
JobFailure g_job_failure = JobFailure::kNone;
bool g_fail_view_controller = false;

// Only ever compared, never used as a handle.
HANDLE const kFakeJob = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x4A0B));

std::vector<std::string> g_calls;
JOBOBJECTINFOCLASS g_limits_class = JobObjectBasicLimitInformation;
std::vector<unsigned char> g_limits;
HANDLE g_assigned_job = nullptr;
HANDLE g_assigned_process = nullptr;

struct MessageBoxCall {
  HWND owner;
  std::wstring text;
  std::wstring caption;
  UINT type;
};
std::vector<MessageBoxCall> g_message_boxes;
DWORD g_com_flags = 0;
bool g_com_reserved_null = false;

// COM calls of any thread but the UI thread (the update channel's worker
// must make none) are kept apart from the UI thread's sequence.
DWORD g_ui_thread = ::GetCurrentThreadId();
std::mutex g_worker_com_mutex;
std::vector<std::string> g_worker_com;

bool OnWorker(const std::string& call) {
  if (::GetCurrentThreadId() == g_ui_thread) {
    return false;
  }
  std::lock_guard<std::mutex> hold(g_worker_com_mutex);
  g_worker_com.push_back(call);
  return true;
}

std::vector<std::string> WorkerComCalls() {
  std::lock_guard<std::mutex> hold(g_worker_com_mutex);
  return g_worker_com;
}

// The ids of this process's threads.
std::vector<DWORD> OwnThreads() {
  std::vector<DWORD> threads;
  const quorva::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Thread32First(snapshot.get(), &entry); more;
       more = ::Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) {
      threads.push_back(entry.th32ThreadID);
    }
  }
  return threads;
}

// True once every thread of this process that is not in |before| has ended,
// within 30 s.
bool NewThreadsEnded(const std::vector<DWORD>& before) {
  for (int wait = 0; wait < 3000; ++wait) {
    bool all_ended = true;
    for (DWORD thread : OwnThreads()) {
      if (std::find(before.begin(), before.end(), thread) == before.end()) {
        all_ended = false;
      }
    }
    if (all_ended) {
      return true;
    }
    ::Sleep(10);
  }
  return false;
}

HANDLE WINAPI FakeCreateJobObjectW(LPSECURITY_ATTRIBUTES attributes, LPCWSTR name) {
  g_calls.push_back(attributes == nullptr && name == nullptr ? "create_job" : "create_job!");
  return g_job_failure == JobFailure::kCreate ? nullptr : kFakeJob;
}

BOOL WINAPI FakeSetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class, LPVOID info,
                                        DWORD length) {
  g_calls.push_back(job == kFakeJob ? "set_job_information" : "set_job_information!");
  g_limits_class = info_class;
  const auto* bytes = static_cast<const unsigned char*>(info);
  g_limits.assign(bytes, bytes + length);
  return g_job_failure == JobFailure::kSetInformation ? FALSE : TRUE;
}

BOOL WINAPI FakeAssignProcessToJobObject(HANDLE job, HANDLE process) {
  g_calls.push_back("assign_process");
  g_assigned_job = job;
  g_assigned_process = process;
  return g_job_failure == JobFailure::kAssign ? FALSE : TRUE;
}

int WINAPI FakeMessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  g_calls.push_back("message_box");
  g_message_boxes.push_back({owner, text ? text : L"", caption ? caption : L"", type});
  return IDOK;
}

HRESULT WINAPI FakeCoInitializeEx(LPVOID reserved, DWORD flags) {
  if (OnWorker("co_initialize " + std::to_string(flags))) {
    return RealImport<decltype(&FakeCoInitializeEx)>(L"ole32.dll", "CoInitializeEx")(reserved,
                                                                                     flags);
  }
  g_calls.push_back("co_initialize");
  g_com_reserved_null = reserved == nullptr;
  g_com_flags = flags;
  return RealImport<decltype(&FakeCoInitializeEx)>(L"ole32.dll", "CoInitializeEx")(reserved, flags);
}

void WINAPI FakeCoUninitialize() {
  if (!OnWorker("co_uninitialize")) {
    g_calls.push_back("co_uninitialize");
  }
  RealImport<decltype(&FakeCoUninitialize)>(L"ole32.dll", "CoUninitialize")();
}

FlutterDesktopEngineRef FakeEngineCreate(const FlutterDesktopEngineProperties* properties) {
  g_calls.push_back("engine_create");
  return RealImport<decltype(&FakeEngineCreate)>(L"flutter_windows.dll",
                                                 "FlutterDesktopEngineCreate")(properties);
}

FlutterDesktopViewControllerRef FakeViewControllerCreate(int width, int height,
                                                         FlutterDesktopEngineRef engine) {
  g_calls.push_back("view_controller_create");
  if (g_fail_view_controller) {
    return nullptr;
  }
  return RealImport<decltype(&FakeViewControllerCreate)>(
      L"flutter_windows.dll", "FlutterDesktopViewControllerCreate")(width, height, engine);
}

void FakeViewControllerDestroy(FlutterDesktopViewControllerRef controller) {
  g_calls.push_back("view_controller_destroy");
  RealImport<decltype(&FakeViewControllerDestroy)>(
      L"flutter_windows.dll", "FlutterDesktopViewControllerDestroy")(controller);
}

}  // namespace

extern "C" {
decltype(&FakeCreateJobObjectW) __imp_CreateJobObjectW = &FakeCreateJobObjectW;
decltype(&FakeSetInformationJobObject) __imp_SetInformationJobObject = &FakeSetInformationJobObject;
decltype(&FakeAssignProcessToJobObject) __imp_AssignProcessToJobObject =
    &FakeAssignProcessToJobObject;
decltype(&FakeMessageBoxW) __imp_MessageBoxW = &FakeMessageBoxW;
decltype(&FakeCoInitializeEx) __imp_CoInitializeEx = &FakeCoInitializeEx;
decltype(&FakeCoUninitialize) __imp_CoUninitialize = &FakeCoUninitialize;
decltype(&FakeEngineCreate) __imp_FlutterDesktopEngineCreate = &FakeEngineCreate;
decltype(&FakeViewControllerCreate) __imp_FlutterDesktopViewControllerCreate =
    &FakeViewControllerCreate;
decltype(&FakeViewControllerDestroy) __imp_FlutterDesktopViewControllerDestroy =
    &FakeViewControllerDestroy;
}

namespace {

constexpr wchar_t kWindowClass[] = L"FLUTTER_RUNNER_WIN32_WINDOW";

bool WindowClassRegistered() {
  WNDCLASSW window_class = {};
  return ::GetClassInfoW(::GetModuleHandleW(nullptr), kWindowClass, &window_class) != FALSE;
}

// Closes the application's window as a user would, once it is shown.
void CALLBACK CloseWhenShown(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND window = quorva_testing::FindOwnWindow(kWindowClass, L"Quorva AI");
  if (window != nullptr && ::IsWindowVisible(window)) {
    g_calls.push_back("close");
    ::KillTimer(nullptr, timer);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
}

// Ends the message loop from outside while the window still exists.
void CALLBACK QuitWhenShown(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND window = quorva_testing::FindOwnWindow(kWindowClass, L"Quorva AI");
  if (window != nullptr && ::IsWindowVisible(window)) {
    g_calls.push_back("quit");
    ::KillTimer(nullptr, timer);
    ::PostQuitMessage(7);
  }
}

int RunEntryPoint() { return wWinMain(::GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW); }

// Takes every quit message out of the thread's queue and returns their codes.
std::vector<int> TakeQuitMessages() {
  std::vector<int> codes;
  MSG message;
  while (::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    codes.push_back(static_cast<int>(message.wParam));
  }
  return codes;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_job_failure = JobFailure::kNone;
    g_fail_view_controller = false;
    g_calls.clear();
    g_limits.clear();
    g_message_boxes.clear();
    g_assigned_job = nullptr;
    g_assigned_process = nullptr;
    g_com_flags = 0;
    std::lock_guard<std::mutex> hold(g_worker_com_mutex);
    g_worker_com.clear();
  }

  // A quit left in the queue would end the next test's message loop at once.
  void TearDown() override { TakeQuitMessages(); }
};

TEST_F(StartupTest, JobKillsItsProcessesOnCloseAndNothingElse) {
  g_job_failure = JobFailure::kAssign;  // stop right after the job steps
  RunEntryPoint();

  ASSERT_GE(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0], "create_job");
  EXPECT_EQ(g_calls[1], "set_job_information");
  EXPECT_EQ(g_limits_class, JobObjectExtendedLimitInformation);
  ASSERT_EQ(g_limits.size(), 144u);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION expected = {};
  // Kill on close; a child leaves only when its creation asks to by name
  // (CREATE_BREAKAWAY_FROM_JOB, the update channel's installer), never
  // silently.
  expected.BasicLimitInformation.LimitFlags =
      JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  static_assert(sizeof(expected) == 144, "the limits record the system expects");
  EXPECT_EQ(std::memcmp(g_limits.data(), &expected, sizeof(expected)), 0);
  // The flags as the system reads them from the record passed, against the
  // documented values rather than the header's names: kill on close (0x2000)
  // and breakaway when a creation asks for it (0x800); never the silent
  // breakaway (0x1000) that would let every child leave.
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION passed;
  std::memcpy(&passed, g_limits.data(), sizeof(passed));
  EXPECT_EQ(passed.BasicLimitInformation.LimitFlags, 0x2000u | 0x800u);

  EXPECT_EQ(g_assigned_job, kFakeJob);
  EXPECT_EQ(g_assigned_process, ::GetCurrentProcess());

  // The record passed, on a real job: a process in it ends when the job's
  // last handle is closed, as the host's processes end with the host.
  quorva::UniqueHandle job(RealImport<decltype(&::CreateJobObjectW)>(
      L"kernel32.dll", "CreateJobObjectW")(nullptr, nullptr));
  ASSERT_TRUE(job);
  ASSERT_TRUE(RealImport<decltype(&::SetInformationJobObject)>(
      L"kernel32.dll", "SetInformationJobObject")(job.get(), JobObjectExtendedLimitInformation,
                                                  g_limits.data(),
                                                  static_cast<DWORD>(g_limits.size())));
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started = {};
  wchar_t command[] = L"ping -n 120 127.0.0.1";  // two minutes unless ended
  ASSERT_TRUE(::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE,
                               CREATE_SUSPENDED | CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                               &started));
  const quorva::UniqueHandle member(started.hProcess);
  const quorva::UniqueHandle member_thread(started.hThread);
  ASSERT_TRUE(RealImport<decltype(&::AssignProcessToJobObject)>(
      L"kernel32.dll", "AssignProcessToJobObject")(job.get(), member.get()));
  ::ResumeThread(member_thread.get());
  EXPECT_EQ(::WaitForSingleObject(member.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  job.reset();
  const DWORD ended = ::WaitForSingleObject(member.get(), 30000);
  if (ended != WAIT_OBJECT_0) {
    ::TerminateProcess(member.get(), 1);
  }
  EXPECT_EQ(ended, static_cast<DWORD>(WAIT_OBJECT_0)) << "the job's process outlived the job";
}

TEST_F(StartupTest, AnyFailingJobStepShowsTheIsolationMessageAndExitsWithOne) {
  struct Case {
    const char* name;
    JobFailure failure;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no job", JobFailure::kCreate, {"create_job", "message_box"}},
      {"limits refused",
       JobFailure::kSetInformation,
       {"create_job", "set_job_information", "message_box"}},
      {"process not assigned",
       JobFailure::kAssign,
       {"create_job", "set_job_information", "assign_process", "message_box"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    g_job_failure = c.failure;
    EXPECT_EQ(RunEntryPoint(), 1);
    // No COM, no bundle, no engine, no window.
    EXPECT_EQ(g_calls, c.calls);
    ASSERT_EQ(g_message_boxes.size(), 1u);
    EXPECT_EQ(g_message_boxes[0].owner, nullptr);
    EXPECT_EQ(g_message_boxes[0].text, L"Nalix process isolation could not be initialized.");
    EXPECT_EQ(g_message_boxes[0].caption, L"Quorva AI");
    EXPECT_EQ(g_message_boxes[0].type, static_cast<UINT>(MB_ICONERROR));
    EXPECT_FALSE(WindowClassRegistered());
    EXPECT_EQ(quorva_testing::FindOwnWindow(kWindowClass), nullptr);
  }
}

TEST_F(StartupTest, RunsInASingleThreadedApartmentUntilTheWindowIsClosed) {
  const std::vector<DWORD> threads_before = OwnThreads();
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &CloseWhenShown);
  ASSERT_NE(timer, 0u);
  EXPECT_EQ(RunEntryPoint(), 0);
  ::KillTimer(nullptr, timer);

  const std::vector<std::string> expected = {
      "create_job",    "set_job_information",     "assign_process",
      "co_initialize", "engine_create",           "view_controller_create",
      "close",         "view_controller_destroy", "co_uninitialize",
  };
  EXPECT_EQ(g_calls, expected);
  EXPECT_TRUE(g_com_reserved_null);
  EXPECT_EQ(g_com_flags, static_cast<DWORD>(COINIT_APARTMENTTHREADED));
  EXPECT_TRUE(g_message_boxes.empty());
  // The window object is gone, and with the last one the window class.
  EXPECT_EQ(quorva_testing::FindOwnWindow(kWindowClass), nullptr);
  EXPECT_FALSE(WindowClassRegistered());

  // The update channel's worker, idle once the window was gone, ended by
  // itself, and no thread but this one entered COM.
  EXPECT_TRUE(NewThreadsEnded(threads_before));
  EXPECT_EQ(WorkerComCalls(), std::vector<std::string>{});
}

TEST_F(StartupTest, QuitWhileTheWindowExistsEndsTheEngineAfterCom) {
  const UINT_PTR timer = ::SetTimer(nullptr, 0, 20, &QuitWhenShown);
  ASSERT_NE(timer, 0u);
  // The quit message's code is not the process's.
  EXPECT_EQ(RunEntryPoint(), 0);
  ::KillTimer(nullptr, timer);

  const std::vector<std::string> expected = {
      "create_job",    "set_job_information", "assign_process",
      "co_initialize", "engine_create",       "view_controller_create",
      "quit",          "co_uninitialize",     "view_controller_destroy",
  };
  EXPECT_EQ(g_calls, expected);
  EXPECT_EQ(quorva_testing::FindOwnWindow(kWindowClass), nullptr);
  // The window, destroyed after the loop, still posts its own quit (code 0);
  // a process that has left its loop never reads it, and this test takes it.
  EXPECT_EQ(TakeQuitMessages(), std::vector<int>{0});
}

TEST_F(StartupTest, FailedViewExitsWithOneWithoutLoopOrMessageBox) {
  g_fail_view_controller = true;
  quorva_testing::ScopedLogCapture log;
  EXPECT_EQ(RunEntryPoint(), 1);
  EXPECT_EQ(log.text(), "Failed to create view controller.\n");
  const std::vector<std::string> expected = {
      "create_job",    "set_job_information", "assign_process",
      "co_initialize", "engine_create",       "view_controller_create",
  };
  EXPECT_EQ(g_calls, expected);
  EXPECT_TRUE(g_message_boxes.empty());
  // The hidden window was destroyed with the window object.
  EXPECT_EQ(quorva_testing::FindOwnWindow(kWindowClass), nullptr);
  // COM stays initialised on this path; balance it for the next test.
  ::CoUninitialize();
}

}  // namespace
