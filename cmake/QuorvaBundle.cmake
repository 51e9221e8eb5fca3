# The application bundle as it ships: the executable, the embedding's and the
# plugins' libraries, and the data folder the engine is pointed at (empty
# placeholders here; a real build puts the Flutter build output there).
set(QUORVA_BUNDLE_DIR ${CMAKE_BINARY_DIR}/bundle CACHE INTERNAL "Staged application bundle")

set(bundle_targets quorva_ai flutter_windows ${QUORVA_PLUGIN_LIBRARIES})
set(bundle_commands)
set(bundle_dependencies)
foreach(target ${bundle_targets})
  if(TARGET ${target})
    list(APPEND bundle_dependencies ${target})
    list(APPEND bundle_commands COMMAND ${CMAKE_COMMAND} -E copy_if_different
         $<TARGET_FILE:${target}> ${QUORVA_BUNDLE_DIR}/)
  endif()
endforeach()

add_custom_target(quorva_bundle ALL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QUORVA_BUNDLE_DIR}/data/flutter_assets
  COMMAND ${CMAKE_COMMAND} -E touch ${QUORVA_BUNDLE_DIR}/data/icudtl.dat
  COMMAND ${CMAKE_COMMAND} -E touch ${QUORVA_BUNDLE_DIR}/data/app.so
  ${bundle_commands}
  DEPENDS ${bundle_dependencies}
  COMMENT "Staging the application bundle in ${QUORVA_BUNDLE_DIR}")
