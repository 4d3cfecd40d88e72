# Install rules: headers, the two shared libraries with their SONAME links, the gpucompiler-cache
# command, one CMake package with both libraries (gpucompiler::gpucompiler,
# gpucompiler::kernels) and a pkg-config file each.
# The package can also be used straight from the build tree:
#   cmake -Dgpucompiler_DIR=<build dir> ...   finds <build dir>/gpucompilerConfig.cmake.
include(CMakePackageConfigHelpers)

set(GPUCOMPILER_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/gpucompiler" CACHE STRING
    "Install directory of the CMake package files, relative to the prefix")
set(GPUCOMPILER_PKGCONFIG_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Install directory of gpucompiler.pc and gpucompiler-kernels.pc, relative to the prefix")
mark_as_advanced(GPUCOMPILER_CMAKE_DIR GPUCOMPILER_PKGCONFIG_DIR)

# Runtime: the versioned library and its SONAME link. Development: the unversioned link, the
# headers and the package files.
install(TARGETS gpucompiler gpucompiler_kernels EXPORT gpucompilerTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
                COMPONENT Runtime NAMELINK_COMPONENT Development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
# The cache's command, linked with the cache's own code: it needs no library at run time.
install(TARGETS gpucompiler_cache RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
install(DIRECTORY "${PROJECT_SOURCE_DIR}/include/gpucompiler"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
        FILES_MATCHING PATTERN "*.hpp")

install(EXPORT gpucompilerTargets NAMESPACE gpucompiler:: DESTINATION ${GPUCOMPILER_CMAKE_DIR}
        COMPONENT Development)
# The same targets for consumers of the build tree; the config and version files below sit next
# to this file, so the build directory is itself a package directory.
export(EXPORT gpucompilerTargets NAMESPACE gpucompiler::
       FILE "${PROJECT_BINARY_DIR}/gpucompilerTargets.cmake")

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/gpucompilerConfig.cmake.in"
    "${PROJECT_BINARY_DIR}/gpucompilerConfig.cmake"
    INSTALL_DESTINATION ${GPUCOMPILER_CMAKE_DIR})
write_basic_package_version_file("${PROJECT_BINARY_DIR}/gpucompilerConfigVersion.cmake"
    COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/gpucompilerConfig.cmake"
              "${PROJECT_BINARY_DIR}/gpucompilerConfigVersion.cmake"
        DESTINATION ${GPUCOMPILER_CMAKE_DIR} COMPONENT Development)

# gpucompiler.pc finds the prefix from its own place (${pcfiledir}), so an installed tree can be
# moved or installed with `cmake --install --prefix` elsewhere than the configured prefix.
# Absolute library or include directories are written as they are.
function(gpucompiler_pc_dir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(${var} "${dir}" PARENT_SCOPE)
  else()
    set(${var} "\${prefix}/${dir}" PARENT_SCOPE)
  endif()
endfunction()
if(IS_ABSOLUTE "${GPUCOMPILER_PKGCONFIG_DIR}")
  set(GPUCOMPILER_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _gpucompiler_pc_up "/prefix/${GPUCOMPILER_PKGCONFIG_DIR}" "/prefix")
  string(REGEX REPLACE "/$" "" _gpucompiler_pc_up "${_gpucompiler_pc_up}")
  set(GPUCOMPILER_PC_PREFIX "\${pcfiledir}/${_gpucompiler_pc_up}")
endif()
# The public headers include Boost; its directory is named only when the compiler would not search
# it anyway. Consumers compile as C++17 or later: no -std is forced on them.
set(GPUCOMPILER_PC_BOOST_CFLAGS "")
get_target_property(_gpucompiler_boost_dirs Boost::headers INTERFACE_INCLUDE_DIRECTORIES)
foreach(_dir IN LISTS _gpucompiler_boost_dirs)
  if(_dir AND NOT _dir IN_LIST CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    string(APPEND GPUCOMPILER_PC_BOOST_CFLAGS " -I${_dir}")
  endif()
endforeach()
gpucompiler_pc_dir(GPUCOMPILER_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
gpucompiler_pc_dir(GPUCOMPILER_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
configure_file("${PROJECT_SOURCE_DIR}/cmake/gpucompiler.pc.in"
               "${PROJECT_BINARY_DIR}/gpucompiler.pc" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/cmake/gpucompiler-kernels.pc.in"
               "${PROJECT_BINARY_DIR}/gpucompiler-kernels.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/gpucompiler.pc" "${PROJECT_BINARY_DIR}/gpucompiler-kernels.pc"
        DESTINATION ${GPUCOMPILER_PKGCONFIG_DIR} COMPONENT Development)
