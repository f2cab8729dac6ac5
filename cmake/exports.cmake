# A shared library's exports are listed once, in its version script
# (src/<lib>/exports.map). On ELF the script goes to the linker as it is; on
# Windows a module-definition file is made from it at configure time, and the
# DLL, its import library and the .def file are named without the "lib"
# prefix (tamsel_lx5lib.dll, tamsel_lx5lib.lib, tamsel_lx5lib.def).

# The names under "global:" in the version script `map`, in their order.
function(lx_exported_names map out)
  file(READ ${map} text)
  # Drop /* */ comments and # comments, then take what lies between
  # "global:" and "local:" (in every version node).
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  string(REPLACE ";" " " text "${text}")
  string(REGEX MATCHALL "global:[^:]*local:" blocks "${text}")
  set(names)
  foreach(block IN LISTS blocks)
    string(REGEX REPLACE "^global:|local:$" "" block "${block}")
    string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" found "${block}")
    list(APPEND names ${found})
  endforeach()
  list(REMOVE_DUPLICATES names)
  if(NOT names)
    message(FATAL_ERROR "${map}: no exported names found")
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

function(lx_library_exports target map)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${map})
  if(WIN32)
    lx_exported_names(${map} names)
    set(def "LIBRARY ${target}.dll\nEXPORTS\n")
    foreach(name IN LISTS names)
      string(APPEND def "    ${name}\n")
    endforeach()
    set(def_file ${PROJECT_BINARY_DIR}/lib/${target}.def)
    file(CONFIGURE OUTPUT ${def_file} CONTENT "${def}")
    target_sources(${target} PRIVATE ${def_file})
    set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
                                               LX_DEF_FILE ${def_file})
  elseif(NOT APPLE)
    target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
  endif()
endfunction()
