# Include roots per target.
#
# Sources include each other from the repository root ("base/logging.h"). So
# that a target sees only the headers of the targets it links, each library
# exports an include root of its own headers alone: a directory in the build
# tree holding, under the folder's name, one link per header of that target
# (include_roots/<target>/<folder>/<header>). A target that includes a
# header of a target none of its (public) dependencies are, a neighbour in
# the same folder included, then fails to compile, and a PRIVATE dependency
# stays private. Test programs see their whole folder (its test support
# too). scripts/checks/include-graph checks the other half: that no folder includes
# one its USES file does not name.

# The top-level folder of the calling CMakeLists.txt, and the path of its
# directory below the repository root.
function(quorva_current_folder folder_out relative_out)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${relative}")
  set(${folder_out} ${folder} PARENT_SCOPE)
  set(${relative_out} ${relative} PARENT_SCOPE)
endfunction()

# quorva_include_root(<target> <PUBLIC|INTERFACE|PRIVATE> [HEADERS <files...>]):
# the include root of the target's headers: those named (relative to the
# calling CMakeLists.txt; .h files, and .def tables that headers include),
# the headers among its sources, and the header beside each of its sources
# (x.h for x.cpp).
function(quorva_include_root target scope)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  get_target_property(type ${target} TYPE)
  set(sources)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(sources ${target} SOURCES)
  endif()
  get_target_property(interface_sources ${target} INTERFACE_SOURCES)
  set(headers)
  foreach(file IN LISTS ARG_HEADERS sources interface_sources)
    if(NOT file OR file MATCHES "-NOTFOUND$")
      continue()
    endif()
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(file MATCHES "\\.(c|cc|cpp)$")
      string(REGEX REPLACE "\\.[a-z]+$" ".h" file ${file})
    endif()
    if(file MATCHES "\\.(h|def)$" AND EXISTS ${file})
      list(APPEND headers ${file})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES headers)

  set(root ${PROJECT_BINARY_DIR}/include_roots/${target})
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS headers)
    file(RELATIVE_PATH header_path ${PROJECT_SOURCE_DIR} ${header})
    get_filename_component(directory ${root}/${header_path} DIRECTORY)
    file(MAKE_DIRECTORY ${directory})
    file(CREATE_LINK ${header} ${root}/${header_path} RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      # No symbolic links here (Windows without the right to make them): the
      # repository root, as before; the Linux builds hold the line.
      set(root ${PROJECT_SOURCE_DIR})
      break()
    endif()
  endforeach()
  file(MAKE_DIRECTORY ${root})
  target_include_directories(${target} ${scope} ${root})
endfunction()

# quorva_folder_include_root(<target>): every header of the calling
# CMakeLists.txt's top-level folder, for the target's own sources (a test
# program and its folder's test support).
function(quorva_folder_include_root target)
  quorva_current_folder(folder relative)
  set(root ${PROJECT_BINARY_DIR}/include_roots/folder.${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      set(root ${PROJECT_SOURCE_DIR})
    endif()
  endif()
  target_include_directories(${target} PRIVATE ${root})
endfunction()
