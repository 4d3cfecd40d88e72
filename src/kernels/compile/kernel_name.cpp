/*
 * Refuses an empty name and one that is not a C identifier: the first character is tested apart,
 * then each character is folded into one flag, so "k_1" passes while "1k" and "k-1" throw.
 */
#include "kernels/compile/kernel_name.hpp"

#include <stdexcept>

#include "kernels/system/shown_text.hpp"

namespace gpucompiler::kernels::detail {

void checkKernelName(std::string_view who, const std::string& name) {
  if (name.empty()) throw std::invalid_argument(std::string(who) + ": the kernel has no name");
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  bool identifier = letter(name[0]) || name[0] == '_';
  for (const char c : name)
    identifier = identifier && (letter(c) || c == '_' || (c >= '0' && c <= '9'));
  if (!identifier)
    throw std::invalid_argument(std::string(who) + ": kernel '" + shownText(name) +
                                "': the name is not a C identifier");
}

}  // namespace gpucompiler::kernels::detail
