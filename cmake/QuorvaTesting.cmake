# Test helpers shared by every folder.

# GoogleTest for the Windows programs, built from Debian's sources with the
# cross compiler.
function(quorva_add_cross_googletest)
  set(QUORVA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # Upstream code, not ours: no -Werror for it.
  set(saved_options "${CMAKE_CXX_FLAGS}")
  add_subdirectory(${QUORVA_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(target gtest gtest_main gmock gmock_main)
    if(TARGET ${target})
      target_compile_options(${target} PRIVATE -Wno-error)
      quorva_test_code_options(${target})
    endif()
  endforeach()
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
    add_library(GTest::gmock_main ALIAS gmock_main)
  endif()
endfunction()

# Test code (test programs, their support, GoogleTest) is compiled without
# optimisation, which halves its compile time, and with line tables only for
# its debug information (a backtrace still names file and line); the product
# code it tests is built as it ships. Later options win, so these follow the
# configuration's.
function(quorva_test_code_options target)
  if(NOT MSVC)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O0 -g1>)
  endif()
endfunction()

# Test code shares one precompiled header (GoogleTest, gMock, the standard
# headers the tests use most and, in the cross build, windows.h), made by
# quorva_test_pch with the test programs' own flags and reused by each.
# The compilers refuse a header made with other flags (GCC: -Winvalid-pch,
# an error here). MSVC builds no tests.
function(quorva_use_test_pch target)
  if(MSVC)
    return()
  endif()
  if(NOT TARGET quorva_test_pch)
    set(source ${CMAKE_BINARY_DIR}/quorva_test_pch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// The test programs' precompiled header.\n")
    add_library(quorva_test_pch OBJECT ${source})
    target_link_libraries(quorva_test_pch PRIVATE GTest::gtest GTest::gmock)
    quorva_test_code_options(quorva_test_pch)
    set(windows_headers)
    if(WIN32)
      set(windows_headers <windows.h>)
    endif()
    target_precompile_headers(quorva_test_pch PRIVATE
      ${windows_headers} <gmock/gmock.h> <gtest/gtest.h>
      <algorithm> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex>
      <optional> <string> <thread> <utility> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM quorva_test_pch)
endfunction()

# quorva_add_test(NAME <name> SOURCES <files...> [LIBRARIES <libs...>] [NO_GTEST_MAIN]
#                 [LAUNCHER <command...>] [RUNS <test> <program> [<test> <program>...]])
# One test program, run by ctest as one test named <name> (label unit):
# natively as it is, in the Windows build through Wine (the cross-compiling
# emulator). Called only where QUORVA_BUILD_TESTS is on. Tests run side by
# side (ctest -j): one that uses state of the whole Wine prefix (a registry
# value, say) takes a RESOURCE_LOCK named for it.
#   LAUNCHER  the test runs this command with the program's path appended,
#             instead of the program itself (the command runs it).
#   RUNS      instead of one test of the program as built, one test per pair
#             running <program>, a file made from it (a signed copy, say).
function(quorva_add_test)
  cmake_parse_arguments(ARG "NO_GTEST_MAIN" "NAME" "SOURCES;LIBRARIES;LAUNCHER;RUNS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  # A program of several test files compiles as one unit: GoogleTest's and
  # gMock's templates are instantiated and compiled once, not once a file.
  set_target_properties(${ARG_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock)
  quorva_folder_include_root(${ARG_NAME})
  quorva_test_code_options(${ARG_NAME})
  quorva_use_test_pch(${ARG_NAME})
  if(NOT ARG_NO_GTEST_MAIN)
    target_link_libraries(${ARG_NAME} PRIVATE GTest::gtest_main)
  endif()
  set(tests)
  if(ARG_RUNS)
    list(LENGTH ARG_RUNS count)
    math(EXPR odd "${count} % 2")
    if(odd)
      message(FATAL_ERROR "quorva_add_test(${ARG_NAME}): RUNS takes pairs of a test and a program")
    endif()
    math(EXPR last "${count} - 1")
    foreach(index RANGE 0 ${last} 2)
      math(EXPR program_index "${index} + 1")
      list(GET ARG_RUNS ${index} test)
      list(GET ARG_RUNS ${program_index} program)
      add_test(NAME ${test} COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} ${program})
      list(APPEND tests ${test})
    endforeach()
  elseif(ARG_LAUNCHER)
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_LAUNCHER} $<TARGET_FILE:${ARG_NAME}>)
    set(tests ${ARG_NAME})
  else()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    set(tests ${ARG_NAME})
  endif()
  set_tests_properties(${tests} PROPERTIES TIMEOUT 300 LABELS unit)
  if(CMAKE_CROSSCOMPILING)
    # Under Wine: the desktop held for the whole run (tests/e2e/wine_desktop.py).
    set_tests_properties(${tests} PROPERTIES FIXTURES_REQUIRED wine_desktop)
  endif()
endfunction()
