# Helpers for the fuzz targets and benchmark programs of the portable code.

# quorva_add_fuzzer(NAME <name> SOURCES <files...> [LIBRARIES <libs...>]
#                   [SEED_CORPUS <dir>] [ARGS <libFuzzer options...>])
# A libFuzzer target, built where QUORVA_FUZZ is on (the native preset, whose
# target quorva_fuzzers builds every fuzz target and what they link, and the
# fuzz preset, optimised, for long runs), and a ctest test (label fuzz) that runs
# it for QUORVA_FUZZ_SECONDS (default 60, taken from the environment at
# configure time) on the seed corpus, growing a working corpus in the build
# directory. An input that takes longer than QUORVA_FUZZ_INPUT_SECONDS (60) to
# run fails the test like a crash (the input is saved in the build directory
# as <name>_timeout-<hash>). libFuzzer counts wall time, and scripts/test runs
# the targets at idle priority beside the Windows tests, where an input of a
# fraction of a second can wait seconds for a core: the limit is for hangs.
if(DEFINED ENV{QUORVA_FUZZ_SECONDS})
  set(QUORVA_FUZZ_SECONDS "$ENV{QUORVA_FUZZ_SECONDS}" CACHE STRING "Seconds per fuzz test")
else()
  set(QUORVA_FUZZ_SECONDS 60 CACHE STRING "Seconds per fuzz test")
endif()
set(QUORVA_FUZZ_INPUT_SECONDS 60 CACHE STRING "Seconds one fuzz input may take")

function(quorva_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME;SEED_CORPUS" "SOURCES;LIBRARIES;ARGS" ${ARGN})
  if(NOT QUORVA_FUZZ)
    return()
  endif()
  if(NOT TARGET quorva_fuzzers)
    add_custom_target(quorva_fuzzers)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  add_dependencies(quorva_fuzzers ${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES})
  quorva_folder_include_root(${ARG_NAME})
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(work_corpus ${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_corpus)
  file(MAKE_DIRECTORY ${work_corpus})
  add_test(NAME ${ARG_NAME}
           COMMAND ${ARG_NAME} -max_total_time=${QUORVA_FUZZ_SECONDS} -print_final_stats=1
                   -timeout=${QUORVA_FUZZ_INPUT_SECONDS}
                   -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_
                   ${ARG_ARGS} ${work_corpus} ${ARG_SEED_CORPUS})
  math(EXPR timeout "${QUORVA_FUZZ_SECONDS} + 120")
  set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${timeout} LABELS fuzz)
endfunction()

# quorva_add_benchmark(NAME <name> SOURCES <files...> [LIBRARIES <libs...>])
# A Google Benchmark program, built in the bench preset (optimised; its build
# preset builds the target quorva_benchmarks: every benchmark program and what
# they link, nothing else) and in the native preset, where the sanitizers
# watch it and scripts/test builds it. Run the bench preset's by hand for
# figures; it prints them and asserts nothing.
function(quorva_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBRARIES" ${ARGN})
  if(NOT QUORVA_BENCHMARKS)
    return()
  endif()
  find_package(benchmark REQUIRED)
  if(NOT TARGET quorva_benchmarks)
    add_custom_target(quorva_benchmarks)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  add_dependencies(quorva_benchmarks ${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBRARIES} benchmark::benchmark)
  # Like a test program, it sees its whole folder (its test support too).
  quorva_folder_include_root(${ARG_NAME})
endfunction()
