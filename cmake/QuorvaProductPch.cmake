# The cross build's product code shares one precompiled header. Parsing
# <windows.h> alone takes MinGW's GCC over a second, more than most of our
# sources take to compile, and nearly every source includes it.
#
# quorva_use_product_pch() gives every C++ target of the project that is built
# as it ships (not test programs, which share quorva_test_pch, nor upstream
# code) the header made by quorva_product_pch with the same flags. GCC refuses
# a header made with other flags (-Winvalid-pch, an error here), so test code
# (compiled without optimisation, quorva_test_code_options) is left out, and
# so is a target with a header of its own. Called once, after every
# folder is added; the headers are system headers only, so a source that
# forgets an include of ours still fails to compile.
function(quorva_use_product_pch)
  if(NOT MINGW)
    return()
  endif()
  set(source ${CMAKE_BINARY_DIR}/quorva_product_pch.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "// The product code's precompiled header.\n")
  add_library(quorva_product_pch OBJECT ${source})
  target_precompile_headers(quorva_product_pch PRIVATE
    <windows.h>
    <algorithm> <atomic> <cstdint> <cstring> <functional> <map> <memory> <mutex>
    <optional> <string> <thread> <utility> <vector>)

  quorva_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    if(target STREQUAL "quorva_product_pch")
      continue()
    endif()
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(own_header ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(own_header OR reused OR options MATCHES "-O0")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    if(NOT sources MATCHES "\\.cpp(;|$)")
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM quorva_product_pch)
  endforeach()
endfunction()
