// Writes the C++ and CUDA kernels of x * 2 in double complex from a single-precision array, with
// the companion library alone as a downstream project links it, and checks their layout.
#include <cstdio>
#include <string>
#include <vector>

#include <gpucompiler/gpucompiler.hpp>
#include <gpucompiler/kernels.hpp>

namespace gc = gpucompiler;
namespace gk = gpucompiler::kernels;

int main() {
  auto x = gc::Data::build(gc::hvSingle, gc::hvReal, true);
  // The library gives single for x * 2, which converts to complex double exactly.
  const gk::ValueType product = gk::resultOf("times", {x, gc::Literal::build(2)});
  if (product != gk::ValueType{gc::hvSingle, gc::hvReal} || gk::operations().empty()) {
    std::fprintf(stderr, "unexpected result of times: class %d\n", product.classID);
    return 1;
  }
  auto r = gc::Closure::build({"times", gc::hvDouble, gc::hvComplex}, {x, gc::Literal::build(2)},
                              gc::hvDouble, gc::hvComplex, true);
  const std::vector<boost::shared_ptr<gc::Closure>> roots{r};
  gk::normalizeAll(roots);
  const gc::SimpleFunction function(roots);
  for (const gk::Target target : {gk::Target::cpp, gk::Target::cuda}) {
    const gk::KernelSource k = gk::writeKernel(function, target);
    std::printf("%s\n", k.name.c_str());
    const std::string library(gk::elementLibrary(target));
    if (k.key.size() != 32 || k.name != "gpucompiler_" + k.key || k.arguments.size() != 2 ||
        !k.arguments[0].isOutput || k.arguments[1].typeName != "float" ||
        k.text.find(library) == std::string::npos ||
        k.text.find("var5 = times(var3, var4);") == std::string::npos) {
      std::fprintf(stderr, "unexpected kernel:\n%s\n", k.text.c_str());
      return 1;
    }
  }
  return 0;
}
