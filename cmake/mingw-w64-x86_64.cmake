# Cross build for x86-64 Windows with MinGW-w64 (posix thread model), run
# under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUORVA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUORVA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUORVA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUORVA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# C and C++ runtimes linked in: the programs import only system DLLs and the
# embedding's libraries.
#
# Linked by LLVM's lld (its MinGW mode) rather than GNU ld: GNU ld takes about
# 3 s for each program that links the C++ runtime and GoogleTest statically,
# lld a tenth of a second, and the build links some forty programs. Debian's
# MinGW GCC is configured with GNU ld's full path, so -fuse-ld=lld is ignored;
# a driver settings file (link-with-lld.gcc) names the linker instead, and
# GCC's LTO plugin, which lld does not load, is left out.
set(quorva_link_flags
    "-static -fno-use-linker-plugin -specs=${CMAKE_CURRENT_LIST_DIR}/link-with-lld.gcc")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${quorva_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${quorva_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${quorva_link_flags}")

# ctest runs the Windows programs through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../testing/wine/wine-exec)
