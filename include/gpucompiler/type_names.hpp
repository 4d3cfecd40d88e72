// Type names of element classes in the three targets.
//
//   gpucompiler::getCUDATypename(gpucompiler::hvDouble, gpucompiler::hvComplex);  // "double2"
//   gpucompiler::getCppTypename(gpucompiler::hvSingle, gpucompiler::hvReal);      // "float"
//   gpucompiler::getKORVEXTypename(gpucompiler::hvInt8, gpucompiler::hvReal);     // "int8"
#pragma once

#include <string>

#include "gpucompiler/export.hpp"
#include "gpucompiler/nodes.hpp"

namespace gpucompiler {

// The KORVEX class name; the complexity is not used. "unknown" for a class without a name.
// Throws std::bad_alloc only.
GPUCOMPILER_API std::string getKORVEXTypename(hvClassID classID, hvComplexity complexity);

// The CUDA type name: the built-in two-component vector type for a complex element.
// "unknown" for a class without a name. Throws std::bad_alloc only.
GPUCOMPILER_API std::string getCUDATypename(hvClassID classID, hvComplexity complexity);

// The C++ type name: std::complex over the real type for a complex element.
// "unknown" for a class without a name. Throws std::bad_alloc only.
GPUCOMPILER_API std::string getCppTypename(hvClassID classID, hvComplexity complexity);

}  // namespace gpucompiler
