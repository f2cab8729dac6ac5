# Installation: headers, the five shared libraries (versioned, with a SONAME),
# the programs, pkg-config files and a CMake package.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

configure_file(${PROJECT_SOURCE_DIR}/include/lx_version.h.in ${PROJECT_BINARY_DIR}/include/lx_version.h @ONLY)

set(LX_LIBRARIES tamsel_lx5lib lx9lib lxspectra lxports lxstation)
foreach(lib IN LISTS LX_LIBRARIES)
  set_target_properties(${lib} PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  target_include_directories(${lib} PUBLIC $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/include>
                                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS ${LX_LIBRARIES} EXPORT lxsensorsTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/lx_sensor_types.h ${PROJECT_SOURCE_DIR}/include/tamsel_lx5lib.h
              ${PROJECT_SOURCE_DIR}/include/lx9lib.h ${PROJECT_SOURCE_DIR}/include/lxspectra.h
              ${PROJECT_SOURCE_DIR}/include/lxports.h ${PROJECT_SOURCE_DIR}/include/lxstation.h
              ${PROJECT_BINARY_DIR}/include/lx_version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The lamps' line lists: built into the libraries, installed for reading
# and as the form of a user's own list.
file(GLOB LX_LAMP_LISTS ${PROJECT_SOURCE_DIR}/data/lamps/*.txt)
install(FILES ${LX_LAMP_LISTS} DESTINATION ${CMAKE_INSTALL_DATADIR}/lxsensors/lamps)

# Programs find the libraries beside them in the installed tree.
set(LX_PROGRAMS)
foreach(program lx5test lxsim lxcapture lxview lxtango)
  if(TARGET ${program})
    set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    list(APPEND LX_PROGRAMS ${program})
  endif()
endforeach()

# Everything installed and nothing else (no tests, no benchmarks):
# cmake --build build --target deliverables
add_custom_target(deliverables)
add_dependencies(deliverables ${LX_LIBRARIES} ${LX_PROGRAMS})

# The .pc files find the prefix from where they lie, so that the installed
# tree can be moved (cmake --install --prefix anywhere): as many levels up
# from the pkgconfig folder as the library folder is deep. Under /usr, where
# distribution packages install and nothing moves them, and for absolute
# folders, they name the folders themselves.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}"
   OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  set(PC_PREFIX "\${pcfiledir}/${PC_UP}")
endif()
set(PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
set(PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()

set(PC_NAME tamsel_lx5lib)
set(PC_DESCRIPTION "Driver for the LX5 spectral sensor on a serial line")
configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/tamsel_lx5lib.pc @ONLY)
set(PC_NAME lx9lib)
set(PC_DESCRIPTION "Driver for the LX9 spectral sensor (Modbus RTU) on a serial line")
configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/lx9lib.pc @ONLY)
set(PC_NAME lxspectra)
set(PC_DESCRIPTION "Spectrum processing: wavelength axis, averaging, smoothing, dark, reference, peaks")
configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/lxspectra.pc @ONLY)
set(PC_NAME lxports)
set(PC_DESCRIPTION "The machine's serial ports, as the LX tools list them")
configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/lxports.pc @ONLY)
set(PC_NAME lxstation)
set(PC_DESCRIPTION "One LX5 or LX9 sensor: open, settings, spectra with retries, series files, calibration")
configure_file(${PROJECT_SOURCE_DIR}/cmake/library.pc.in ${PROJECT_BINARY_DIR}/pkgconfig/lxstation.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/tamsel_lx5lib.pc ${PROJECT_BINARY_DIR}/pkgconfig/lx9lib.pc
              ${PROJECT_BINARY_DIR}/pkgconfig/lxspectra.pc ${PROJECT_BINARY_DIR}/pkgconfig/lxports.pc
              ${PROJECT_BINARY_DIR}/pkgconfig/lxstation.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(LX_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/lxsensors)
install(EXPORT lxsensorsTargets NAMESPACE lxsensors:: DESTINATION ${LX_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/lxsensorsConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/lxsensorsConfig.cmake INSTALL_DESTINATION ${LX_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/lxsensorsConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/lxsensorsConfig.cmake ${PROJECT_BINARY_DIR}/lxsensorsConfigVersion.cmake
        DESTINATION ${LX_CMAKE_DIR})

# The zip and the installer for Windows users (cpack -G ZIP and cpack -G
# NSIS in the Windows build) hold the same files: DLLs, programs and the C#
# binding in bin/, import libraries and .def files in lib/, headers in
# include/, the Python package in python/ (it finds the DLLs in bin/), the
# guides in doc/, and README-windows.txt at the top. docs/windows.md lists
# them; tests/windows/package_contents_test.sh holds the zip to that list.
if(WIN32)
  foreach(lib IN LISTS LX_LIBRARIES)
    install(FILES ${PROJECT_BINARY_DIR}/lib/${lib}.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/docs/README-windows.txt DESTINATION .)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/lxsensors DESTINATION python
          FILES_MATCHING PATTERN "*.py" PATTERN __pycache__ EXCLUDE)
  file(GLOB LX_GUIDES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/docs/*.svg
                                        ${PROJECT_SOURCE_DIR}/docs/*.png)
  # The map of the source tree is for those who work on it, not a guide.
  list(REMOVE_ITEM LX_GUIDES ${PROJECT_SOURCE_DIR}/docs/architecture.md)
  install(FILES ${LX_GUIDES} DESTINATION doc)

  set(CPACK_PACKAGE_NAME lxsensors)
  set(CPACK_PACKAGE_VENDOR lxsensors)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME lxsensors-${PROJECT_VERSION}-windows-x64)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
  set(CPACK_STRIP_FILES ON)
  # The installer: makensis from Debian's nsis, with the script of
  # cmake/nsis/NSIS.template.in (64-bit, per machine or per user).
  set(CPACK_MODULE_PATH ${PROJECT_SOURCE_DIR}/cmake/nsis)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/nsis/cpack_per_generator.cmake)
  include(CPack)
endif()
