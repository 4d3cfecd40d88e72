// The three code builders: a SimpleFunction written as CUDA, C++ or KORVEX source text.
//
//   gpucompiler::CodeBuilderForCPlusPlus cpp;
//   std::string text = cpp.getAsString(function);
//   // "void aggregateClosureFcn(double& var2, double const var1)\n{\n"
//   // "    var2 = plus(var1, 3);\n}\n"
//
// The builders are separate classes with the same three members:
//   varNameCache      the variable names formatted so far: entry i is "var" followed by i + 1.
//                     Only ever appended to, and kept for reuse by later calls.
//   getAsString       the whole text of the function. Throws std::invalid_argument for a "cast"
//                     closure without inputs, an empty literal handle, or an empty handle in the
//                     function's lists (naming the list and position: "closures[3]"),
//                     std::logic_error for a node missing from the function's lists,
//                     std::bad_alloc and std::length_error when memory runs out; no text is
//                     returned then.
//   initVarNameCache  appends the next 1000 names to varNameCache. Throws std::bad_alloc,
//                     std::length_error.
// One builder serves one call at a time; separate builders may run on separate threads, also on
// one function, which writing only reads.
#pragma once

#include <string>
#include <vector>

#include "gpucompiler/export.hpp"
#include "gpucompiler/simple_function.hpp"

namespace gpucompiler {

// Writes "__device__ inline void aggregateClosureKernel(...)".
class GPUCOMPILER_API CodeBuilderForCUDA {
 public:
  mutable std::vector<std::string> varNameCache;

  std::string getAsString(const SimpleFunction& function) const;
  void initVarNameCache();
};

// Writes "void aggregateClosureFcn(...)" in C++.
class GPUCOMPILER_API CodeBuilderForCPlusPlus {
 public:
  mutable std::vector<std::string> varNameCache;

  std::string getAsString(const SimpleFunction& function) const;
  void initVarNameCache();
};

// Writes "function [...] = aggregateClosureFcn(...)" in the host's array language.
class GPUCOMPILER_API CodeBuilderForKORVEX {
 public:
  mutable std::vector<std::string> varNameCache;

  std::string getAsString(const SimpleFunction& function) const;
  void initVarNameCache();
};

}  // namespace gpucompiler
