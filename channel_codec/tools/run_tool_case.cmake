# Runs channel-codec once and checks its exit code, standard output and
# standard error. Variables: TOOL, EMULATOR (may be empty) and WORK_DIR, whose
# case.cmake sets ARGUMENTS_CODE (the arguments as bracket arguments), EXIT,
# STDIN (optional), and STDOUT and STDERR (regular expressions the whole
# output must match; CR LF line ends count as LF).

include(${WORK_DIR}/case.cmake)

set(input_option "")
if(DEFINED STDIN)
  file(WRITE ${WORK_DIR}/stdin.txt "${STDIN}")
  set(input_option "INPUT_FILE [==[${WORK_DIR}/stdin.txt]==]")
endif()
cmake_language(EVAL CODE "
  execute_process(COMMAND ${EMULATOR} [==[${TOOL}]==] ${ARGUMENTS_CODE}
                  ${input_option}
                  RESULT_VARIABLE exit_code
                  OUTPUT_VARIABLE output
                  ERROR_VARIABLE errors)")
string(REPLACE "\r\n" "\n" output "${output}")
string(REPLACE "\r\n" "\n" errors "${errors}")

set(failures "")
if(NOT exit_code STREQUAL EXIT)
  string(APPEND failures "exit code ${exit_code}, expected ${EXIT}\n")
endif()
if(NOT output MATCHES "^${STDOUT}$")
  string(APPEND failures "standard output does not match ^${STDOUT}$\n")
endif()
if(NOT errors MATCHES "^${STDERR}$")
  string(APPEND failures "standard error does not match ^${STDERR}$\n")
endif()
if(failures)
  message(FATAL_ERROR "channel-codec${ARGUMENTS_CODE}\n${failures}"
                      "--- standard output:\n${output}--- standard error:\n${errors}")
endif()
