// The function several kernel tests write: two outputs, a conversion, a reserved operation name
// and a shared data input, built afresh on every call.
//
//   y = exp(cast(x) .* w) + 2        (double; x is int32, w double)
//   b = and(y, w)                    (logical)
#pragma once

#include <vector>

#include "gpucompiler/gpucompiler.hpp"

namespace kerneltest {

struct SampleFunction {
  boost::shared_ptr<gpucompiler::Data> x, w;
  boost::shared_ptr<gpucompiler::Closure> y, b;
  std::vector<boost::shared_ptr<gpucompiler::Closure>> roots;
};

inline SampleFunction sampleFunction() {
  using namespace gpucompiler;
  SampleFunction s;
  s.x = Data::build(hvInt32, hvReal, true);
  s.w = Data::build(hvDouble, hvReal, true);
  auto t = Closure::build(Operation("times", hvDouble, hvReal), std::vector<Input>{s.x, s.w},
                          hvDouble, hvReal, false);
  auto e = Closure::build(Operation("exp", hvDouble, hvReal), Input(t), hvDouble, hvReal, false);
  s.y = Closure::build(Operation("plus", hvDouble, hvReal),
                       std::vector<Input>{e, Literal::build(2)}, hvDouble, hvReal, true);
  s.b = Closure::build(Operation("and", hvLogical, hvReal), std::vector<Input>{s.y, s.w}, hvLogical,
                       hvReal, true);
  s.roots = {s.y, s.b};
  return s;
}

}  // namespace kerneltest
