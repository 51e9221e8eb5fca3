# A library holding what a build settles about trust, for the update
# channel: whether an unsigned program accepts installers with any valid
# signature. Called from update_windows/ (its header is that folder's). The
# CA certificates approved in advance are a resource of each program
# (app/resources).

# quorva_unsigned_host(<target> <STATIC|OBJECT> <ON|OFF>): a library saying
# whether a program without a signature of its own accepts installers with
# any valid signature. Only builds against the stand-in embedding do; the
# line that says so is compiled into them alone. A test links an OBJECT one
# of its own, which then stands in for the product's STATIC one.
function(quorva_unsigned_host target type accepts_any)
  add_library(${target} ${type} ${PROJECT_SOURCE_DIR}/update_windows/unsigned_host.cpp)
  if(accepts_any)
    target_compile_definitions(${target} PRIVATE QUORVA_UNSIGNED_HOST_ACCEPTS_ANY_SIGNATURE=1)
  endif()
  quorva_include_root(${target} PUBLIC)
endfunction()
