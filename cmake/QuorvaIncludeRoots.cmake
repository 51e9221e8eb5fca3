# Include roots per folder.
#
# Sources include each other from the repository root ("base/logging.h"). So
# that a target sees only the folders it links, each folder's targets export
# an include root of that folder alone: a directory in the build tree holding
# one link, named after the folder, to the folder. A target that includes a
# header of a folder none of its (public) dependencies belong to then fails
# to compile, and a PRIVATE dependency stays private. scripts/checks/include-graph
# checks the other half: that no folder includes one its USES file does not
# name.

# quorva_include_root(<target> <PUBLIC|INTERFACE|PRIVATE>): the include root
# of the top-level folder the calling CMakeLists.txt lies in.
function(quorva_include_root target scope)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${folder}")
  set(root ${PROJECT_BINARY_DIR}/include_roots/${folder})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      # No symbolic links here (Windows without the right to make them): the
      # repository root, as before; the Linux builds hold the line.
      set(root ${PROJECT_SOURCE_DIR})
    endif()
  endif()
  target_include_directories(${target} ${scope} ${root})
endfunction()
