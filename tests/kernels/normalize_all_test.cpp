// normalizeAll: every closure reachable from the roots in SSA form, each normalised once, on any
// depth.
#include <stdexcept>
#include <vector>

#include <boost/variant/get.hpp>
#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

namespace {

using namespace gpucompiler;
using Inputs = std::vector<Input>;
using Roots = std::vector<boost::shared_ptr<Closure>>;

boost::shared_ptr<Closure> op(const char* name, hvClassID required, hvComplexity complexity,
                              const Inputs& inputs, bool output = false) {
  return Closure::build(Operation(name, required, complexity), inputs, required, complexity,
                        output);
}

// Every closure below the roots (two roots or more: assembling normalises nothing).
std::vector<Closure*> allClosures(const Roots& roots) {
  const SimpleFunction f(roots);
  std::vector<Closure*> result;
  for (const auto& c : f.closures) result.push_back(c.get());
  return result;
}

TEST(NormalizeAll, MixedClassesBelowTheRootAndInSeveralRoots) {
  // times(complex double x, single y) below the root, and a second root on int32 data.
  auto x = Data::build(hvDouble, hvComplex, true);
  auto y = Data::build(hvSingle, hvReal, true);
  auto z = Data::build(hvInt32, hvReal, true);
  auto t = op("times", hvDouble, hvComplex, {x, y});
  auto r = op("plus", hvDouble, hvComplex, {t, Literal::build(1)}, true);
  auto s = op("minus", hvSingle, hvReal, {z, y}, true);
  ASSERT_FALSE(t->isSSAForm());
  ASSERT_FALSE(s->isSSAForm());

  kernels::normalizeAll({r, s});
  for (Closure* c : allClosures({r, s})) EXPECT_TRUE(c->isSSAForm()) << c->operation.name;
  // y keeps its place in s; x stays the direct input of t.
  EXPECT_EQ(1, t->inputs[0].which());
  EXPECT_EQ(0, t->inputs[1].which());  // complex(cast(y)) now
  const auto& complexOfY = boost::get<boost::shared_ptr<Closure>>(t->inputs[1]);
  EXPECT_EQ("complex", complexOfY->operation.name);
  EXPECT_EQ("cast", boost::get<boost::shared_ptr<Closure>>(complexOfY->inputs[0])->operation.name);
}

TEST(NormalizeAll, SharedClosureIsNormalisedOnce) {
  auto x = Data::build(hvInt8, hvReal, true);
  auto shared = op("abs", hvDouble, hvReal, {x});
  auto a = op("plus", hvDouble, hvReal, {shared, shared}, true);
  auto b = op("minus", hvDouble, hvReal, {shared, Literal::build(2)}, true);
  kernels::normalizeAll({a, b, a});
  ASSERT_EQ(0, shared->inputs[0].which());
  auto cast = boost::get<boost::shared_ptr<Closure>>(shared->inputs[0]);
  EXPECT_EQ("cast", cast->operation.name);
  // A second call finds everything in SSA form and changes nothing.
  kernels::normalizeAll({a, b});
  EXPECT_EQ(cast.get(), boost::get<boost::shared_ptr<Closure>>(shared->inputs[0]).get());
}

TEST(NormalizeAll, MillionDeepChainOnTheDefaultStack) {
  auto x = Data::build(hvSingle, hvReal, true);
  boost::shared_ptr<Closure> c = op("uplus", hvSingle, hvReal, {x});
  std::vector<Closure*> chain{c.get()};
  for (int i = 1; i < 1000000; ++i) {
    // each level requires double of a single-precision value: a cast at every level
    c = Closure::build(Operation("plus", hvDouble, hvReal), Inputs{c, Literal::build(1)}, hvSingle,
                       hvReal, false);
    if (i % 100000 == 0) chain.push_back(c.get());
  }
  kernels::normalizeAll({c});
  for (Closure* level : chain) EXPECT_TRUE(level->isSSAForm());
  EXPECT_TRUE(c->isSSAForm());
}

TEST(NormalizeAllErrors, EmptyRootIsNamed) {
  auto x = Data::build(hvDouble, hvReal, true);
  try {
    kernels::normalizeAll({op("uplus", hvDouble, hvReal, {x}), nullptr});
    FAIL() << "no exception";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string::npos, std::string(error.what()).find("root 1"));
  }
}

}  // namespace
