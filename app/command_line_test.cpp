/*
 * Checks how wide text and whole command lines become UTF-8 arguments, with the Windows calls
 * underneath replaced at link time. The replacements forward to the real functions unless a global
 * tells them otherwise, so the splitting rules exercised are the system's own. A test sets the
 * globals, calls the code and compares both the arguments and the number of times the split block
 * was released. The globals are shared by the whole process, so the fixture puts them back after
 * each of its tests.
 */
#include "app/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/real_import.h"

using quorva::ReadCommandLineArguments;
using quorva::WideToUtf8;

using quorva_testing::RealImport;

// Link seams: the command line the code under test reads, the split it gets,
// and the release of the split block.
namespace {

const wchar_t* g_command_line = nullptr;  // null: the real one
bool g_fail_split = false;
wchar_t** g_split_block = nullptr;
int g_split_block_frees = 0;

LPWSTR WINAPI FakeGetCommandLineW() {
  if (g_command_line != nullptr) {
    return const_cast<LPWSTR>(g_command_line);
  }
  // Looked up in the DLL because a plain call by name could come straight back to this function.
  return RealImport<decltype(&FakeGetCommandLineW)>(L"kernel32.dll", "GetCommandLineW")();
}

LPWSTR* WINAPI FakeCommandLineToArgvW(LPCWSTR command_line, int* count) {
  if (g_fail_split) {
    *count = 3;  // whatever the count says, there is no block to read
    return nullptr;
  }
  ::LoadLibraryW(L"shell32.dll");
  // Remembered so that FakeLocalFree can tell this block from other local memory.
  g_split_block = RealImport<decltype(&FakeCommandLineToArgvW)>(
      L"shell32.dll", "CommandLineToArgvW")(command_line, count);
  return g_split_block;
}

HLOCAL WINAPI FakeLocalFree(HLOCAL memory) {
  // Without the null check, releasing null would count as a match while no split has been
  // recorded.
  if (memory != nullptr && memory == g_split_block) {
    ++g_split_block_frees;
  }
  return RealImport<decltype(&FakeLocalFree)>(L"kernel32.dll", "LocalFree")(memory);
}

}  // namespace

extern "C" {
// Calls to DLL imports go through pointers named __imp_ plus the function's name. Defining them
// here makes the linker bind those calls to the fakes; extern "C" keeps the names unmangled so
// that they match.
decltype(&FakeGetCommandLineW) __imp_GetCommandLineW = &FakeGetCommandLineW;
decltype(&FakeCommandLineToArgvW) __imp_CommandLineToArgvW = &FakeCommandLineToArgvW;
decltype(&FakeLocalFree) __imp_LocalFree = &FakeLocalFree;
}

namespace {

// Builds text from single code units, so a case can hold a lone surrogate.
std::wstring Units(std::initializer_list<wchar_t> units) { return std::wstring(units); }

TEST(WideToUtf8Test, ConvertsValidTextAndEmptiesInvalidText) {
  struct Case {
    const char* name;
    std::wstring text;
    std::string utf8;
  };
  // The expected "p\xC3\xA4" and "d" are separate literals because d is a hex digit and would be
  // read as part of the escape. The last case is cut: 40000 units in, 32767 bytes out.
  const Case cases[] = {
      {"empty", L"", ""},
      {"ascii", L"hello world", "hello world"},
      {"two-byte U+00E4", Units({L'p', 0x00E4, L'd'}),
       "p\xC3\xA4"
       "d"},
      {"three-byte U+20AC", Units({0x20AC}), "\xE2\x82\xAC"},
      {"surrogate pair U+1F600", Units({0xD83D, 0xDE00}), "\xF0\x9F\x98\x80"},
      {"unpaired high surrogate", Units({L'a', 0xD800, L'b'}), ""},
      {"unpaired low surrogate", Units({L'a', 0xDC00}), ""},
      {"reversed pair", Units({0xDE00, 0xD83D}), ""},
      {"exactly 32767 units", std::wstring(32767, L'x'), std::string(32767, 'x')},
      {"longer than 32767 units", std::wstring(40000, L'x'), std::string(32767, 'x')},
  };
  for (const Case& c : cases) {
    const std::string utf8 = WideToUtf8(c.text.c_str());
    EXPECT_EQ(utf8, c.utf8) << c.name;
    // The string holds the converted bytes only, no terminator of its own.
    EXPECT_EQ(utf8.size(), c.utf8.size()) << c.name;
  }
  EXPECT_EQ(WideToUtf8(nullptr), "");
}

class ReadCommandLineArgumentsTest : public ::testing::Test {
 protected:
  // g_command_line points into a test's local strings, so it must not outlast the test.
  void TearDown() override {
    g_command_line = nullptr;
    g_fail_split = false;
    g_split_block = nullptr;
    g_split_block_frees = 0;
  }
};

TEST_F(ReadCommandLineArgumentsTest, KeepsEveryArgumentAfterTheProgramInItsPlace) {
  struct Case {
    const char* name;
    std::wstring command_line;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"program path only", L"C:\\app\\quorva_ai.exe", {}},
      {"quoted program path only", L"\"C:\\Program Files\\Quorva AI\\quorva_ai.exe\"", {}},
      {"quoted argument kept whole", L"quorva_ai.exe a \"b c\" d", {"a", "b c", "d"}},
      {"empty quoted argument keeps its place", L"quorva_ai.exe a \"\" d", {"a", "", "d"}},
      {"non-ASCII arguments",
       L"quorva_ai.exe C:\\t\x00E4st " + Units({0xD83D, 0xDE00}),
       {"C:\\t\xC3\xA4st", "\xF0\x9F\x98\x80"}},
      {"unpaired surrogate becomes empty, later arguments keep their places",
       L"quorva_ai.exe a " + Units({L'x', 0xD800}) + L" d e",
       {"a", "", "d", "e"}},
  };
  for (const Case& c : cases) {
    g_command_line = c.command_line.c_str();
    // Reset for each case, so the count below covers a single call.
    g_split_block_frees = 0;
    EXPECT_EQ(ReadCommandLineArguments(), c.arguments) << c.name;
    EXPECT_EQ(g_split_block_frees, 1) << c.name << ": the split block is released once";
  }
}

TEST_F(ReadCommandLineArgumentsTest, FailedSplitGivesNoArgumentsAndFreesNothing) {
  // Would split into three arguments, the count the fake reports; the result must follow the null
  // block instead.
  g_command_line = L"quorva_ai.exe a b";
  g_fail_split = true;
  EXPECT_TRUE(ReadCommandLineArguments().empty());
  EXPECT_EQ(g_split_block_frees, 0);
}

}  // namespace
