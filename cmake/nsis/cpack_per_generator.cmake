# Read by cpack for each generator (CPACK_PROJECT_CONFIG_FILE): the
# installer's file name says what it is, and it installs into the folder
# chosen, with no folder of the package's own name inside.
if(CPACK_GENERATOR STREQUAL "NSIS")
  set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-setup")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
endif()
