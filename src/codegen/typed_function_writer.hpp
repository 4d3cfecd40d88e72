// Internal: the statement loop of the CUDA and C++ builders, which differ only in the head text
// and the type-name table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "gpucompiler/nodes.hpp"
#include "gpucompiler/simple_function.hpp"

namespace gpucompiler::detail {

using TypeNameLookup = std::string_view (*)(hvClassID, hvComplexity) noexcept;

// What a complete kernel writes differently; the code builders take the default. A kernel's other
// form, reserved operation names written with a "_", comes with its checks
// (appendTypedFunctionChecked in typed_function_writer_impl.hpp).
struct TypedTextStyle {
  std::string_view conversion = "static_cast<";  // what a "cast" statement calls
  std::string_view writer = "getAsString";       // named in the message about an empty handle
};

// Writes the function with typed parameters: outputs by reference, data by constant value, one
// statement per closure. An output's statement assigns to its reference parameter.
std::string writeTypedFunction(const SimpleFunction& function, std::vector<std::string>& cache,
                               std::string_view head, TypeNameLookup typeName,
                               const TypedTextStyle& style = {});

// The same, appended to `text`, which may already hold other text.
void appendTypedFunction(std::string& text, const SimpleFunction& function,
                         std::vector<std::string>& cache, std::string_view head,
                         TypeNameLookup typeName, const TypedTextStyle& style = {});

}  // namespace gpucompiler::detail
