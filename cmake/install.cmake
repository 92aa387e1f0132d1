# What `cmake --install` puts in place, by GNUInstallDirs: libkavro (shared,
# or static with BUILD_SHARED_LIBS OFF) and kavro.h, the kavro tool, the
# kavro(1) man page, the CMake package (find_package(kavro) gives the target
# kavro::kavro) and kavro.pc. Both package files find the rest relative to
# their own place, so an installed tree can be moved.

include(CMakePackageConfigHelpers)

set(KAVRO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kavro)

install(TARGETS kavro_library EXPORT kavroTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS kavro_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/kavro.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

install(EXPORT kavroTargets NAMESPACE kavro:: DESTINATION ${KAVRO_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kavroConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/kavroConfig.cmake
  INSTALL_DESTINATION ${KAVRO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/kavroConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/kavroConfig.cmake
              ${PROJECT_BINARY_DIR}/package/kavroConfigVersion.cmake
        DESTINATION ${KAVRO_CMAKE_DIR})

# kavro.pc: the prefix is found from the file's own directory.
set(KAVRO_PC_DIR ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH KAVRO_PC_TO_PREFIX ${KAVRO_PC_DIR} ${CMAKE_INSTALL_PREFIX})
file(RELATIVE_PATH KAVRO_PC_LIBDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH KAVRO_PC_INCLUDEDIR ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
string(REGEX REPLACE "/$" "" KAVRO_PC_TO_PREFIX "${KAVRO_PC_TO_PREFIX}")
set(KAVRO_PC_CFLAGS "-I\${includedir}")
set(KAVRO_PC_LIBS_PRIVATE "")
get_target_property(KAVRO_LIBRARY_TYPE kavro_library TYPE)
if(KAVRO_LIBRARY_TYPE STREQUAL "STATIC_LIBRARY")
  # A static libkavro brings the C++ runtime along for C hosts.
  string(APPEND KAVRO_PC_CFLAGS " -DKAVRO_STATIC")
  get_target_property(cxx_runtime kavro_library KAVRO_CXX_RUNTIME)
  foreach(library ${cxx_runtime})
    string(APPEND KAVRO_PC_LIBS_PRIVATE " -l${library}")
  endforeach()
  string(STRIP "${KAVRO_PC_LIBS_PRIVATE}" KAVRO_PC_LIBS_PRIVATE)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/kavro.pc.in ${PROJECT_BINARY_DIR}/package/kavro.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/kavro.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
