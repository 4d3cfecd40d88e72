# Install rules: headers, the shared library with its SONAME links, a CMake package and a
# pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(GPUCOMPILER_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/gpucompiler")

install(TARGETS gpucompiler EXPORT gpucompilerTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/gpucompiler DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.hpp")

install(EXPORT gpucompilerTargets NAMESPACE gpucompiler:: DESTINATION ${GPUCOMPILER_CMAKE_DIR})
export(EXPORT gpucompilerTargets NAMESPACE gpucompiler::
       FILE "${PROJECT_BINARY_DIR}/gpucompilerTargets.cmake")

configure_package_config_file(cmake/gpucompilerConfig.cmake.in
    "${PROJECT_BINARY_DIR}/gpucompilerConfig.cmake"
    INSTALL_DESTINATION ${GPUCOMPILER_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/gpucompilerConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/gpucompilerConfig.cmake"
              "${PROJECT_BINARY_DIR}/gpucompilerConfigVersion.cmake"
        DESTINATION ${GPUCOMPILER_CMAKE_DIR})

configure_file(cmake/gpucompiler.pc.in "${PROJECT_BINARY_DIR}/gpucompiler.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/gpucompiler.pc"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
