// Builds int32 x + 3, which needs a class conversion, prints the three texts and holds the
// KORVEX text against the expected one.
#include <cstdio>
#include <string>

#include <gpucompiler/gpucompiler.hpp>

int main() {
  namespace gc = gpucompiler;
  auto x = gc::Data::build(gc::hvInt32, gc::hvReal, true);
  auto r = gc::Closure::build({"plus", gc::hvDouble, gc::hvReal}, {x, gc::Literal::build(3)},
                              gc::hvDouble, gc::hvReal, true);
  const gc::SimpleFunction function(r);

  const std::string cuda = gc::CodeBuilderForCUDA().getAsString(function);
  const std::string cpp = gc::CodeBuilderForCPlusPlus().getAsString(function);
  const std::string korvex = gc::CodeBuilderForKORVEX().getAsString(function);
  std::printf("libqzgpucompiler %s, built %s\n%s%s%s", libqzgpucompiler_version,
              libqzgpucompiler_build_date, cuda.c_str(), cpp.c_str(), korvex.c_str());

  const std::string expected =
      "function [var3] = aggregateClosureFcn(var1)\n"
      "\n"
      "var2 = cast(var1, 'double');\n"
      "var3 = plus(var2, 3);\n";
  if (korvex != expected) {
    std::fprintf(stderr, "KORVEX text differs; expected:\n%s", expected.c_str());
    return 1;
  }
  const std::string conversion = "    double const var2 = static_cast<double >(var1);\n";
  if (cuda.find(conversion) == std::string::npos || cpp.find(conversion) == std::string::npos) {
    std::fprintf(stderr, "CUDA or C++ text lacks the conversion statement\n");
    return 1;
  }
  return 0;
}
