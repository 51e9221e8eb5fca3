# Black-box cases of the tool's method-call and reply subcommands (the case
# function comes from tool_cases.cmake).

channel_codec_tool_case(encode_call EXIT 0
  ARGS encode-call launchInstaller [=[{"map": [[{"str": "path"}, {"str": "a.exe"}]]}]=]
  STDOUT "070f6c61756e6368496e7374616c6c65720d010704706174680705612e657865\n")

channel_codec_tool_case(decode_call EXIT 0
  ARGS decode-call 07017806000000000000000000000040
  STDOUT [=[{"method":"x","args":{"f64":2\.0}}
]=])

channel_codec_tool_case(decode_call_name_only EXIT 0
  ARGS decode-call 070178
  STDOUT [=[{"method":"x","args":null}
]=]
  STDERR "Invalid read in StandardCodecByteStreamReader\n")

channel_codec_tool_case(decode_call_integer_name EXIT 1
  ARGS decode-call 0301000000
  STDERR "Invalid method call; method name is not a string\\.\n")

channel_codec_tool_case(encode_success_half EXIT 0
  ARGS encode-success [=[{"f64": 0.5}]=]
  STDOUT "0006000000000000000000000000e03f\n")

channel_codec_tool_case(encode_success_empty EXIT 0
  ARGS encode-success
  STDOUT "0000\n")

channel_codec_tool_case(encode_error EXIT 0
  ARGS encode-error invalid_update_path "Update path is invalid."
  STDOUT "010713696e76616c69645f7570646174655f7061746807175570646174652070617468206973\
20696e76616c69642e00\n")

channel_codec_tool_case(decode_reply_error EXIT 0
  ARGS decode-reply 0107016300030700000000
  STDOUT [=[{"error":{"code":"c","message":"","details":{"i32":7}}}
]=])

channel_codec_tool_case(decode_reply_not_implemented EXIT 0
  ARGS decode-reply ""
  STDOUT [=[{"not_implemented":true}
]=])

channel_codec_tool_case(decode_reply_refused EXIT 1
  ARGS decode-reply 0103010000000000
  STDERR "channel-codec decode-reply: not a reply envelope[^\n]*\n")
