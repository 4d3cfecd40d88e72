// The library's version and build date, as objects a host can also find by name (dlsym).
//
//   std::puts(libqzgpucompiler_version);     // "1.0.0.0"
//   std::puts(libqzgpucompiler_build_date);  // "Dec 22 2026"
#pragma once

#include "gpucompiler/export.hpp"

extern "C" {
// Four numbers separated by points.
GPUCOMPILER_API extern const char* const libqzgpucompiler_version;
// Month abbreviation, day and year, as the compiler writes the date of the build.
GPUCOMPILER_API extern const char* const libqzgpucompiler_build_date;
}
