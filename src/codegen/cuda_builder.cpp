/*
 * Renders a SimpleFunction as CUDA text through the shared typed writer; the __device__ opening
 * makes the result callable from GPU code, and the type names come from the CUDA table.
 */
#include "codegen/type_tables.hpp"
#include "codegen/typed_function_writer.hpp"
#include "codegen/var_namer.hpp"
#include "gpucompiler/code_builders.hpp"

namespace gpucompiler {

std::string CodeBuilderForCUDA::getAsString(const SimpleFunction& function) const {
  detail::TypedTextStyle style;
  style.writer = "CodeBuilderForCUDA::getAsString";
  return detail::writeTypedFunction(function, varNameCache,
                                    "__device__ inline void aggregateClosureKernel(",
                                    detail::cudaTypeName, style);
}

void CodeBuilderForCUDA::initVarNameCache() { detail::appendVarNames(varNameCache, 1000); }

}  // namespace gpucompiler
