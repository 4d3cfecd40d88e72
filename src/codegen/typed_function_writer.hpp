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

// The two forms a complete kernel writes differently; the code builders take the defaults.
struct TypedTextStyle {
  std::string_view conversion = "static_cast<";       // what a "cast" statement calls
  bool (*suffixed)(std::string_view name) = nullptr;  // operation names written with a "_"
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
