// Builds x * 2 in double complex from a single-precision array, prints the three texts and
// holds the KORVEX text, which has no form left open, against the expected one.
#include <cstdio>
#include <string>

#include <gpucompiler/gpucompiler.hpp>

int main() {
  namespace gc = gpucompiler;
  auto x = gc::Data::build(gc::hvSingle, gc::hvReal, true);
  auto r = gc::Closure::build({"times", gc::hvDouble, gc::hvComplex}, {x, gc::Literal::build(2)},
                              gc::hvDouble, gc::hvComplex, true);
  const gc::SimpleFunction function(r);

  const std::string cuda = gc::CodeBuilderForCUDA().getAsString(function);
  const std::string cpp = gc::CodeBuilderForCPlusPlus().getAsString(function);
  const std::string korvex = gc::CodeBuilderForKORVEX().getAsString(function);
  std::printf("libqzgpucompiler %s\n%s%s%s", libqzgpucompiler_version, cuda.c_str(), cpp.c_str(),
              korvex.c_str());

  const std::string expected =
      "function [var5] = aggregateClosureFcn(var1)\n"
      "\n"
      "var2 = cast(var1, 'double');\n"
      "var3 = complex(var2);\n"
      "var4 = complex(2);\n"
      "var5 = times(var3, var4);\n";
  if (korvex != expected) {
    std::fprintf(stderr, "KORVEX text differs; expected:\n%s", expected.c_str());
    return 1;
  }
  if (cuda.rfind("__device__ inline void aggregateClosureKernel(double2& var5, float const var1)\n",
                 0) != 0 ||
      cpp.rfind("void aggregateClosureFcn(std::complex<double>& var5, float const var1)\n", 0) !=
          0) {
    std::fprintf(stderr, "CUDA or C++ head line differs\n");
    return 1;
  }
  return 0;
}
