/*
 * Renders a SimpleFunction as C++ text by giving the shared typed writer the function's opening,
 * the C++ type names and the cached variable names; the body is written there.
 */
#include "codegen/type_tables.hpp"
#include "codegen/typed_function_writer.hpp"
#include "codegen/var_namer.hpp"
#include "gpucompiler/code_builders.hpp"

namespace gpucompiler {

std::string CodeBuilderForCPlusPlus::getAsString(const SimpleFunction& function) const {
  detail::TypedTextStyle style;
  style.writer = "CodeBuilderForCPlusPlus::getAsString";
  return detail::writeTypedFunction(function, varNameCache, "void aggregateClosureFcn(",
                                    detail::cppTypeName, style);
}

void CodeBuilderForCPlusPlus::initVarNameCache() { detail::appendVarNames(varNameCache, 1000); }

}  // namespace gpucompiler
