// Builds int32 x + 3, which needs a class conversion, prints the three texts and holds the
// KORVEX text against the expected one. Reads the inserted conversion with boost::get and
// boost::apply_visitor, which the library's headers alone must declare.
#include <cstdio>
#include <string>

#include <gpucompiler/gpucompiler.hpp>

int main() {
  namespace gc = gpucompiler;
  auto x = gc::Data::build(gc::hvInt32, gc::hvReal, true);
  auto r = gc::Closure::build({"plus", gc::hvDouble, gc::hvReal}, {x, gc::Literal::build(3)},
                              gc::hvDouble, gc::hvReal, true);
  const gc::SimpleFunction function(r);

  // Normalisation put cast(x) in place of the first input and left the literal.
  const auto& cast = boost::get<boost::shared_ptr<gc::Closure>>(r->inputs[0]);
  const double three = boost::get<boost::shared_ptr<gc::Literal>>(r->inputs[1])->value;
  const bool castOfX = boost::apply_visitor(
      [&x](const auto& node) { return static_cast<const void*>(node.get()) == x.get(); },
      cast->inputs[0]);
  if (cast->operation.name != "cast" || three != 3 || !castOfX) {
    std::fprintf(stderr, "the normalised inputs differ\n");
    return 1;
  }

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
