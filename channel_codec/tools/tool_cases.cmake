# Black-box cases of the channel-codec tool, one ctest test each:
# channel_codec_tool_case(<name> EXIT <code> ARGS <args...> [STDIN <text>]
#                         [STDOUT <regex>] [STDERR <regex>])
# An omitted STDOUT or STDERR must be empty.

# The cases run natively only: the tool's code is portable, and each case
# under Wine costs seconds of start-up while showing nothing the native run
# does not (the Windows build still runs the tool's in-process tests).
# Cases are left out where the tool or the tests are not built.

function(channel_codec_tool_case name)
  if(NOT TARGET channel-codec OR CMAKE_CROSSCOMPILING OR NOT QUORVA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "EXIT;STDIN;STDOUT;STDERR" "ARGS")
  set(work_dir ${CMAKE_CURRENT_BINARY_DIR}/tool_cases/${name})
  file(MAKE_DIRECTORY ${work_dir})
  # The case goes to a file in bracket arguments, so that semicolons, quotes
  # and empty arguments reach the tool as written.
  set(arguments_code "")
  foreach(argument IN LISTS ARG_ARGS)
    string(APPEND arguments_code " [==[${argument}]==]")
  endforeach()
  set(case_code "set(ARGUMENTS_CODE [===[${arguments_code}]===])\n")
  string(APPEND case_code "set(EXIT [==[${ARG_EXIT}]==])\n")
  string(APPEND case_code "set(STDOUT [==[${ARG_STDOUT}]==])\n")
  string(APPEND case_code "set(STDERR [==[${ARG_STDERR}]==])\n")
  if(DEFINED ARG_STDIN)
    string(APPEND case_code "set(STDIN [==[${ARG_STDIN}]==])\n")
  endif()
  file(WRITE ${work_dir}/case.cmake "${case_code}")
  add_test(NAME channel_codec_tool_${name}
           COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:channel-codec>
                   "-DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}" -DWORK_DIR=${work_dir}
                   -P ${CMAKE_CURRENT_SOURCE_DIR}/tools/run_tool_case.cmake)
  set_tests_properties(channel_codec_tool_${name} PROPERTIES TIMEOUT 120 LABELS tool)
endfunction()

channel_codec_tool_case(encode_map EXIT 0
  ARGS encode-value [=[{"map": [[{"str": "path"}, {"str": "a.exe"}]]}]=]
  STDOUT "0d010704706174680705612e657865\n")

channel_codec_tool_case(decode_from_stdin EXIT 0
  ARGS decode-value -
  STDIN "0c 02 09 00\n03 05 00 00 00\n"
  STDOUT [=[{"list":\[{"i32s":\[\]},{"i32":5}\]}
cursor 9
]=])

channel_codec_tool_case(decode_truncated EXIT 0
  ARGS decode-value 030102
  STDOUT [=[{"i32":0}
cursor 1
]=]
  STDERR "Invalid read in StandardCodecByteStreamReader\n")

channel_codec_tool_case(bad_json EXIT 2
  ARGS encode-value [=[{"i32": 1]=]
  STDERR "channel-codec encode-value: bad JSON: [^\n]*\n")

channel_codec_tool_case(bad_hex EXIT 2
  ARGS decode-value "0c 0"
  STDERR "channel-codec decode-value: bad hex: odd number of hexadecimal digits\n")

channel_codec_tool_case(unknown_subcommand EXIT 2
  ARGS transcode 00
  STDERR "channel-codec: unknown subcommand \"transcode\"\nusage: .*")

# Lists and maps nest as deeply as a reader accepts (128 levels) and no deeper.
string(REPEAT [=[{"list":[]=] 128 deepest_open)
string(REPEAT "]}" 128 deepest_close)
string(REPEAT "0c01" 127 deepest_hex)
channel_codec_tool_case(encode_deepest_nesting EXIT 0
  ARGS encode-value "${deepest_open}null${deepest_close}"
  STDOUT "${deepest_hex}0c0100\n")

string(REPEAT [=[{"list":[]=] 1000 too_deep_open)
string(REPEAT "]}" 1000 too_deep_close)
channel_codec_tool_case(encode_too_deep EXIT 2
  ARGS encode-value "${too_deep_open}null${too_deep_close}"
  STDERR "channel-codec encode-value: bad JSON: more than 128 levels of nested lists and maps \\(the most a reader accepts\\)\n")

# A NaN key orders after every number: the map keeps all three entries.
channel_codec_tool_case(encode_nan_key EXIT 0
  ARGS encode-value [=[{"map": [[{"f64": 1.0}, true], [{"f64": "nan"}, true], [{"f64": 2.0}, true]]}]=]
  STDOUT "0d03060000000000000000000000f03f010600000000000000000000000000400106000000000000000000000000f87f01\n")
