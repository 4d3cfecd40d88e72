// Builds x * 2 in double complex from a single-precision array, prints the three texts and
// holds the KORVEX text, which has no form left open, against the expected one. Reads the
// normalised inputs with boost::get and boost::apply_visitor, which the library's headers alone
// must declare.
#include <cstdio>
#include <string>

#include <gpucompiler/gpucompiler.hpp>

namespace gc = gpucompiler;

// The kind of node an input holds, by visiting it.
struct KindOf {
  using result_type = const char*;
  const char* operator()(const boost::shared_ptr<gc::Closure>&) const { return "closure"; }
  const char* operator()(const boost::shared_ptr<gc::Data>&) const { return "data"; }
  const char* operator()(const boost::shared_ptr<gc::Literal>&) const { return "literal"; }
};

int main() {
  auto x = gc::Data::build(gc::hvSingle, gc::hvReal, true);
  auto r = gc::Closure::build({"times", gc::hvDouble, gc::hvComplex}, {x, gc::Literal::build(2)},
                              gc::hvDouble, gc::hvComplex, true);
  const gc::SimpleFunction function(r);

  // Normalisation put complex(cast(x)) and complex(2) in place of the two inputs.
  const auto& first = boost::get<boost::shared_ptr<gc::Closure>>(r->inputs[0]);
  const auto* second = boost::get<boost::shared_ptr<gc::Closure>>(&r->inputs[1]);
  if (first->operation.name != "complex" || second == nullptr ||
      std::string(boost::apply_visitor(KindOf(), (*second)->inputs[0])) != "literal" ||
      std::string(boost::apply_visitor(KindOf(), first->inputs[0])) != "closure" ||
      r->inputs[0].which() != 0) {
    std::fprintf(stderr, "the normalised inputs differ\n");
    return 1;
  }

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
