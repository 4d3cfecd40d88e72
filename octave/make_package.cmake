# Makes the Octave package tarball: DESCRIPTION, COPYING, INDEX, inst/ and src/ under a
# directory gpucompiler/, with src/gpucompiler.mk naming the build's libraries.
#   cmake -DSOURCE=<octave dir> -DWORK=<scratch dir> -DPATHS=<gpucompiler.mk> -DTARBALL=<file>
#         -P make_package.cmake
file(REMOVE_RECURSE "${WORK}")
set(root "${WORK}/gpucompiler")
file(MAKE_DIRECTORY "${root}")
file(COPY "${SOURCE}/DESCRIPTION" "${SOURCE}/COPYING" "${SOURCE}/INDEX" "${SOURCE}/inst"
     DESTINATION "${root}")
file(COPY "${SOURCE}/src" DESTINATION "${root}" PATTERN "*.o" EXCLUDE PATTERN "*.oct" EXCLUDE)
file(COPY "${PATHS}" DESTINATION "${root}/src")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar czf "${TARBALL}" gpucompiler
                WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make_package: tar failed: ${status}")
endif()
