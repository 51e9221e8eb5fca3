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
    endif()
  endforeach()
  if(NOT TARGET GTest::gtest)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
    add_library(GTest::gmock_main ALIAS gmock_main)
  endif()
endfunction()

# quorva_add_test(NAME <name> SOURCES <files...> [LIBRARIES <libs...>] [NO_GTEST_MAIN])
# One test program, run by ctest as one test (label unit): natively as it is,
# in the Windows build through Wine (the cross-compiling emulator). Called only
# where QUORVA_BUILD_TESTS is on. Tests run side by side (ctest -j): one that
# uses state of the whole Wine prefix (a registry value, say) takes a
# RESOURCE_LOCK named for it.
function(quorva_add_test)
  cmake_parse_arguments(ARG "NO_GTEST_MAIN" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} GTest::gtest GTest::gmock)
  if(NOT ARG_NO_GTEST_MAIN)
    target_link_libraries(${ARG_NAME} PRIVATE GTest::gtest_main)
  endif()
  add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT 300 LABELS unit)
endfunction()
