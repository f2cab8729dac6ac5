# lx_driver_library(NAME PREFIX BUILD_MACRO SOURCES...): one driver library
# from the sources of the calling folder, compiled once into
#   PREFIX_objects  the objects, with the folder's private includes;
#   PREFIX_core     a static library of them that tests and tools link;
#   NAME            the shared library, exporting only what the folder's
#                   exports.map lists (hidden visibility for the rest).
# The exports both libraries share (src/common/shared_exports.cpp) go into
# each shared library only: a program may link both static libraries.
function(lx_driver_library name prefix build_macro)
  add_library(${prefix}_objects OBJECT ${ARGN})
  target_include_directories(${prefix}_objects PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${prefix}_objects PUBLIC ${build_macro})
  target_link_libraries(${prefix}_objects PUBLIC lx_common)

  add_library(${prefix}_core STATIC $<TARGET_OBJECTS:${prefix}_objects>)
  target_link_libraries(${prefix}_core PUBLIC ${prefix}_objects lx_common)

  add_library(${name} SHARED $<TARGET_OBJECTS:${prefix}_objects> ${PROJECT_SOURCE_DIR}/src/common/shared_exports.cpp)
  target_compile_definitions(${name} PRIVATE ${build_macro})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  target_link_libraries(${name} PRIVATE lx_common)
  lx_library_exports(${name} ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
endfunction()
