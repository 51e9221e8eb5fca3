# Libraries holding what a build settles about trust, for the update
# channel: the CA certificates approved in advance, and whether an unsigned
# program accepts installers with any valid signature. Called from
# update_windows/ (their headers are that folder's).

# quorva_embed_ca_certificates(<target> <STATIC|OBJECT> <PEM file or empty>
#                              [DEPENDS <files>]):
# a library defining the approved CA certificates as the PEM text of a file.
# A test links an OBJECT one of its own, which then stands in for the
# product's STATIC one.
function(quorva_embed_ca_certificates target type pem)
  cmake_parse_arguments(ARG "" "" "DEPENDS" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  set(script ${PROJECT_SOURCE_DIR}/cmake/QuorvaEmbedCertificates.cmake)
  set(depends ${script} ${ARG_DEPENDS})
  if(pem AND NOT ARG_DEPENDS)
    list(APPEND depends ${pem})
  endif()
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DIN=${pem} -DOUT=${source} -P ${script}
    DEPENDS ${depends}
    COMMENT "Embedding the approved CA certificates of ${target}"
    VERBATIM)
  add_library(${target} ${type} ${source})
  quorva_include_root(${target} PUBLIC HEADERS also_trusted_certificates.h)
endfunction()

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
