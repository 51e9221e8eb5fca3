# The plugin table (embedding/plugin_libraries.def) as CMake sees it.
#
# quorva_read_plugin_table(<file>) reads the QUORVA_PLUGIN rows of <file>, in
# order, and sets, as internal cache variables seen by every directory:
#   QUORVA_PLUGIN_LIBRARIES               the libraries' target names (the file
#                                         name without ".dll"), in row order
#   QUORVA_PLUGIN_<target>_NAME           the plugin name
#   QUORVA_PLUGIN_<target>_FUNCTION       the registration function
#   QUORVA_PLUGIN_<target>_CHANNEL        the stand-in's channel
# A row it cannot read fails the configuration, naming the row; an edit of
# the file configures again.
function(quorva_read_plugin_table file)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines)
  # Comment lines may mention the macro; the rows may span lines.
  list(FILTER lines EXCLUDE REGEX "^[ \t]*//")
  string(JOIN " " text ${lines})
  string(REGEX MATCHALL "QUORVA_PLUGIN[ \t]*\\([^)]*\\)" rows "${text}")
  set(string_field "[ \t]*\"([^\"]*)\"[ \t]*")
  set(identifier_field "[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*")
  set(libraries)
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "[ \t]+" " " row "${row}")
    if(NOT row MATCHES
       "^QUORVA_PLUGIN *\\(${string_field},${string_field},${identifier_field},${string_field}\\)$")
      message(FATAL_ERROR "${file}: cannot read the row ${row}: expected "
              "QUORVA_PLUGIN(\"name\", \"library.dll\", RegistrationFunction, \"channel\")")
    endif()
    set(name ${CMAKE_MATCH_1})
    set(library_file ${CMAKE_MATCH_2})
    set(function ${CMAKE_MATCH_3})
    set(channel ${CMAKE_MATCH_4})
    if(NOT library_file MATCHES "^([A-Za-z0-9_]+)\\.dll$")
      message(FATAL_ERROR "${file}: the library of ${name} must be a file name "
              "of letters, digits and _ ending in .dll, not \"${library_file}\"")
    endif()
    set(library ${CMAKE_MATCH_1})
    if(library IN_LIST libraries)
      message(FATAL_ERROR "${file}: ${library_file} has more than one row")
    endif()
    list(APPEND libraries ${library})
    set(QUORVA_PLUGIN_${library}_NAME ${name} CACHE INTERNAL "")
    set(QUORVA_PLUGIN_${library}_FUNCTION ${function} CACHE INTERNAL "")
    set(QUORVA_PLUGIN_${library}_CHANNEL ${channel} CACHE INTERNAL "")
  endforeach()
  if(NOT libraries)
    message(FATAL_ERROR "${file}: no QUORVA_PLUGIN rows")
  endif()
  set(QUORVA_PLUGIN_LIBRARIES ${libraries} CACHE INTERNAL "The plugin libraries' target names")
endfunction()
