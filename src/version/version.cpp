/*
 * Defines the library's version and build date as constant strings with C linkage.
 */
#include "gpucompiler/version.hpp"

#ifndef GPUCOMPILER_VERSION_STRING
#error "GPUCOMPILER_VERSION_STRING is set by the build from the project version"
#endif

extern "C" {
const char* const libqzgpucompiler_version = GPUCOMPILER_VERSION_STRING;
// Date this file was last compiled, so an incremental build can leave it old.
const char* const libqzgpucompiler_build_date = __DATE__;
}
