# Header-only libraries (nlohmann-json, Boost's Asio and Beast) that the cross
# build for Windows does not find in the target's root: they are portable, so
# the build machine's headers are taken, through a folder of the build tree
# that holds nothing but them (the rest of /usr/include is Linux's and stays
# off the cross compiler's path).
include_guard(GLOBAL)

# lx_build_machine_headers(FOLDER PROBE TARGET ALIAS): when
# /usr/include/FOLDER/PROBE exists, makes the interface library TARGET (and
# ALIAS, the name the package's own CMake files give) with FOLDER alone on its
# include path, and sets TARGET_FOUND in the caller's scope.
function(lx_build_machine_headers folder probe target alias)
  find_path(LX_${target}_DIR ${folder}/${probe} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
  if(NOT LX_${target}_DIR)
    set(${target}_FOUND OFF PARENT_SCOPE)
    return()
  endif()
  set(only ${CMAKE_BINARY_DIR}/${folder}-only)
  file(MAKE_DIRECTORY ${only})
  file(CREATE_LINK ${LX_${target}_DIR}/${folder} ${only}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${only})
  add_library(${alias} ALIAS ${target})
  set(${target}_FOUND ON PARENT_SCOPE)
endfunction()
