#include "kernels/compile/vector_math_library.hpp"

#include <dlfcn.h>
#include <link.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kernels/system/dynamic_library.hpp"
#include "kernels/system/trusted_files.hpp"

namespace gpucompiler::kernels::detail {

namespace {

struct VectorMath {
  std::string path;
};

// Binds the library when it has the functions the element library calls (one of each family
// stands for all) and makes its symbols global, for the kernels loaded after it.
std::shared_ptr<const VectorMath> bindVectorMath(DynamicLibrary& library,
                                                 const std::filesystem::path& real,
                                                 std::string& reason) {
  void (*fma)() = nullptr;
  void (*noFma)() = nullptr;
  if (!library.bind("Sleef_finz_expd1_u10purecfma", fma) ||
      !library.bind("Sleef_cinz_expd1_u10purec", noFma))
    return nullptr;
  link_map* map = nullptr;
  if (::dlinfo(library.handle(), RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
      ::dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr) {
    reason = "cannot make its symbols global";
    return nullptr;
  }
  return std::make_shared<const VectorMath>(VectorMath{real.string()});
}

}  // namespace

const std::string& vectorMathLibrary() {
  static const std::string path = [] {
    std::vector<std::filesystem::path> candidates;
    for (const auto& directory : libraryDirectories())
      candidates.push_back(directory / "libsleef.so.3");
    std::string tried;
    const auto found = loadFirstLibrary<VectorMath>(candidates, bindVectorMath, tried);
    return found ? found->path : std::string();
  }();
  return path;
}

}  // namespace gpucompiler::kernels::detail
