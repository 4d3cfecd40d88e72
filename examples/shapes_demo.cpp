// Shapes and reductions (README, "Shapes and reductions"): a column against a row, and a sum and a
// max fused with the element-wise work before them, from the interpreter and the compiled kernel.
#include <cstdio>
#include <vector>
#include <gpucompiler/gpucompiler.hpp>
#include <gpucompiler/kernels.hpp>

int main() {
  using namespace gpucompiler;
  namespace gk = gpucompiler::kernels;
  auto x = Data::build(hvDouble, hvReal, true), y = Data::build(hvDouble, hvReal, true);
  auto t = Closure::build(Operation("times", hvDouble, hvReal), std::vector<Input>{x, y}, hvDouble,
                          hvReal, false);
  auto z = Closure::build(Operation("plus", hvDouble, hvReal),
                          std::vector<Input>{t, Literal::build(1)}, hvDouble, hvReal, true);
  gk::normalizeAll({z});
  SimpleFunction f(z);  // f.dataInputs is {x, y}
  gk::KernelCache cache;
  gk::KernelOptions options;
  options.inputShapes = {{3, 1}, {1, 4}};  // a 3 x 1 column against a 1 x 4 row
  gk::TieredKernel broadcast = cache.tiered(f, options);
  std::vector<double> xs = {1, 2, 3}, ys = {10, 20, 30, 40}, zs(12);
  void* out[] = {zs.data()};
  const void* in[] = {xs.data(), ys.data()};
  gk::RunResult shape = broadcast.run(options.inputShapes, out, in);
  std::printf("%zu x %zu: %g %g ... %g\n", shape.extents[0], shape.extents[1], zs[0], zs[1],
              zs[11]);

  options.inputShapes = {{3, 4}, {1, 1}};        // x a 3 x 4 matrix, y a scalar
  options.reduction = {gk::ReductionKind::sum};  // sum (x .* y + 1) over every element
  gk::TieredKernel sum = cache.tiered(f, options);
  std::vector<double> m = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, total(1);
  double two = 2;
  void* sumOut[] = {total.data()};
  const void* sumIn[] = {m.data(), &two};
  sum.run(options.inputShapes, sumOut, sumIn);
  options.reduction = {gk::ReductionKind::max, 0};  // max (x .* y + 1, [], 1): a 1 x 4 row
  gk::TieredKernel max = cache.tiered(f, options);
  max.waitCompiled();  // the compiled kernel: the same bits
  std::vector<double> columns(4);
  void* maxOut[] = {columns.data()};
  gk::RunResult row = max.run(options.inputShapes, maxOut, sumIn);
  std::printf("sum %g, max of %zu x %zu: %g %g %g %g\n", total[0], row.extents[0], row.extents[1],
              columns[0], columns[1], columns[2], columns[3]);
}
