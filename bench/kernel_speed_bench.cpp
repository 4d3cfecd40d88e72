// How fast a fused kernel is, with the library's default options, against what a host would write
// by hand. bench/run-kernel-speed runs this binary and prints the ratios the targets are set on,
// all from one run. Every timing runs its contestants one after the other in each iteration, so
// that they meet the same load, and reports per-element times and their ratios.
//
//   one_thread/<expr>/<n>   the C++ kernel of writeKernel compiled by HostCompiler (its default
//                           flags) against a hand-written loop of the same semantics compiled
//                           with the same flags: ratio = fused / hand
//   openmp/<expr>/<n>       the same with KernelOptions::openmp and a hand-written OpenMP loop,
//                           with a STREAM triad (a = b + 3 c, n doubles, OpenMP) as the memory
//                           floor, its time scaled from its 24 bytes an element to the kernel's:
//                           ratio_floor = fused / floor
//   compile/ten_closures    HostCompiler::compile of a chain of 10 closures (and loading it)
//                           against compiling an empty source with the same flags: ratio
//   openmp_over_one/<expr>/<n>
//                           the OpenMP kernel against the one-thread kernel alone, alternately:
//                           ratio_one = OpenMP / one thread
//   broadcast/<mode>/<rows>x<cols>
//                           x .* y + 1 of a column against a row (shapes.hpp), one thread or
//                           OpenMP, against a hand loop over the columns: ratio; with OpenMP also
//                           against the triad floor of writing the output: ratio_floor
//   sum_squares/<mode>/<exact|sequential>/<n>
//                           sum(x .* x) fused, the exact sum or the sequential one, against a hand
//                           loop reading x once (OpenMP: a reduction clause): ratio
//   broadcast_sum/<mode>/<exact|sequential>/<rows>x<cols>
//                           sum (x .* y + 1) of a column against a row fused against the same
//                           fused sum over the values written out first: ratio
//   sum_lines/<mode>/<exact|sequential>/<rows>x<cols>
//                           sum (x, 2) of a column-major matrix (lines `rows` elements apart)
//                           fused, against a hand loop adding each column into the rows' sums,
//                           the contiguous loop inside (OpenMP: blocks of rows per thread): ratio
//   max_index/<mode>/<n>
//                           max (x .* x) with the index of the element kept against without it:
//                           ratio
//   loaded/openmp_over_one/<expr>/<n>
//                           the same while 15 threads of this process spin at nice 0, started
//                           before the benchmark and stopped after it (every core kept busy)
//
// The expressions: exp(x) .* y + 2 (double); x .* y + 1.5 (complex double); 20 cheap operations
// on 3 double inputs; (x .* y + w) - 7 (int32, saturating); x .* y + 1.5 with x single and y
// double (single). The machine's load average is in the output's context, at the start and end.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernels/system/process.hpp"

namespace {

namespace gc = gpucompiler;
namespace gk = gpucompiler::kernels;
using Clock = std::chrono::steady_clock;
using Inputs = std::vector<gc::Input>;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string text;
  std::getline(file, text);
  return text;
}

const gk::HostCompiler& compiler() {
  static const gk::HostCompiler made;
  return made;
}

// A hand-written kernel: the entry `name` with the body over begin, end, outputs and inputs.
gk::CompiledKernel hand(const std::string& name, const std::string& head, const std::string& body,
                        bool openmp) {
  gk::KernelSource source;
  source.target = gk::Target::cpp;
  source.name = name;
  source.openmp = openmp;
  source.text = head + "\nextern \"C\" void " + name +
                "(std::size_t begin, std::size_t end, void* const* outputs,\n"
                "    const void* const* inputs) {\n" +
                body + "}\n";
  source.key = "hand:" + name;
  return compiler().compile(source);
}

// One expression: its function, the hand-written loop's body (over z, x, y, w and i) and element
// types, and how many bytes an element moves.
struct Expression {
  const char* name = "";
  boost::shared_ptr<gc::Closure> root;
  std::vector<boost::shared_ptr<gc::Data>> data;  // in the order of the loop's x, y, w
  std::string types[4];                           // z, x, y, w
  std::size_t sizes[4] = {};
  std::string statement;                            // z[i] = ... of x[i], y[i], w[i]
  std::string head;                                 // headers and helpers of the hand loop
  std::string hoisted;                              // a statement before the hand loop
  bool exact = true;                                // the kernel and the loop give the same bits
  std::vector<boost::shared_ptr<gc::Data>> scalar;  // read at element 0 (KernelOptions)
};

gc::Operation op(const char* name, gc::hvClassID c, gc::hvComplexity x = gc::hvReal) {
  return {name, c, x};
}

std::vector<Expression> expressions() {
  std::vector<Expression> all;
  {
    Expression e;
    e.name = "exp_times_plus";
    auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
    auto y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
    auto a =
        gc::Closure::build(op("exp", gc::hvDouble), gc::Input(x), gc::hvDouble, gc::hvReal, false);
    auto t = gc::Closure::build(op("times", gc::hvDouble), Inputs{a, y}, gc::hvDouble, gc::hvReal,
                                false);
    e.root = gc::Closure::build(op("plus", gc::hvDouble), Inputs{t, gc::Literal::build(2)},
                                gc::hvDouble, gc::hvReal, true);
    e.data = {x, y};
    e.types[0] = e.types[1] = e.types[2] = "double";
    e.sizes[0] = e.sizes[1] = e.sizes[2] = 8;
    e.statement = "z[i] = std::exp(x[i]) * y[i] + 2;";
    e.head = "#include <cmath>\n#include <cstddef>\n";
    e.exact = false;  // exp of two math libraries
    all.push_back(e);
  }
  {
    Expression e;
    e.name = "complex_times_plus";
    auto x = gc::Data::build(gc::hvDouble, gc::hvComplex, true);
    auto y = gc::Data::build(gc::hvDouble, gc::hvComplex, true);
    auto t = gc::Closure::build(op("times", gc::hvDouble, gc::hvComplex), Inputs{x, y},
                                gc::hvDouble, gc::hvComplex, false);
    e.root =
        gc::Closure::build(op("plus", gc::hvDouble, gc::hvComplex),
                           Inputs{t, gc::Literal::build(1.5)}, gc::hvDouble, gc::hvComplex, true);
    e.data = {x, y};
    e.types[0] = e.types[1] = e.types[2] = "std::complex<double>";
    e.sizes[0] = e.sizes[1] = e.sizes[2] = 16;
    // std::complex's product keeps C99's infinities too.
    e.statement = "z[i] = x[i] * y[i] + 1.5;";
    e.head = "#include <complex>\n#include <cstddef>\n";
    all.push_back(e);
  }
  {
    Expression e;
    e.name = "chain20";
    auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
    auto y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
    auto w = gc::Data::build(gc::hvDouble, gc::hvReal, true);
    gc::Input v = x;
    std::string statement = "double v = x[i];\n";
    for (int k = 0; k < 20; ++k) {
      const bool last = k == 19;
      switch (k % 5) {
        case 0:
          e.root = gc::Closure::build(op("times", gc::hvDouble), Inputs{v, y}, gc::hvDouble,
                                      gc::hvReal, last);
          statement += "    v = v * y[i];\n";
          break;
        case 1:
          e.root = gc::Closure::build(op("plus", gc::hvDouble), Inputs{v, w}, gc::hvDouble,
                                      gc::hvReal, last);
          statement += "    v = v + w[i];\n";
          break;
        case 2:
          e.root = gc::Closure::build(op("minus", gc::hvDouble), Inputs{v, gc::Literal::build(1.5)},
                                      gc::hvDouble, gc::hvReal, last);
          statement += "    v = v - 1.5;\n";
          break;
        case 3:
          e.root =
              gc::Closure::build(op("times", gc::hvDouble), Inputs{v, gc::Literal::build(0.75)},
                                 gc::hvDouble, gc::hvReal, last);
          statement += "    v = v * 0.75;\n";
          break;
        default:
          e.root = gc::Closure::build(op("plus", gc::hvDouble), Inputs{v, x}, gc::hvDouble,
                                      gc::hvReal, last);
          statement += "    v = v + x[i];\n";
          break;
      }
      v = e.root;
    }
    e.data = {x, y, w};
    for (int k = 0; k < 4; ++k) {
      e.types[k] = "double";
      e.sizes[k] = 8;
    }
    e.statement = statement + "    z[i] = v;";
    e.head = "#include <cstddef>\n";
    all.push_back(e);
  }
  {
    Expression e;
    e.name = "int32_saturating";
    auto x = gc::Data::build(gc::hvInt32, gc::hvReal, true);
    auto y = gc::Data::build(gc::hvInt32, gc::hvReal, true);
    auto w = gc::Data::build(gc::hvInt32, gc::hvReal, true);
    auto t =
        gc::Closure::build(op("times", gc::hvInt32), Inputs{x, y}, gc::hvInt32, gc::hvReal, false);
    auto p =
        gc::Closure::build(op("plus", gc::hvInt32), Inputs{t, w}, gc::hvInt32, gc::hvReal, false);
    e.root = gc::Closure::build(op("minus", gc::hvInt32), Inputs{p, gc::Literal::build(7)},
                                gc::hvInt32, gc::hvReal, true);
    e.data = {x, y, w};
    for (int k = 0; k < 4; ++k) {
      e.types[k] = "int";
      e.sizes[k] = 4;
    }
    e.statement =
        "z[i] = clamp(static_cast<long long>(clamp(static_cast<long long>(clamp(\n"
        "        static_cast<long long>(x[i]) * y[i])) + w[i])) - 7);";
    e.head =
        "#include <cstddef>\n"
        "static inline int clamp(long long v) {\n"
        "  return static_cast<int>(v < -2147483648LL ? -2147483648LL : (v > 2147483647LL ? "
        "2147483647LL : v));\n"
        "}\n";
    all.push_back(e);
  }
  {
    Expression e;
    e.name = "single_times_double";
    auto x = gc::Data::build(gc::hvSingle, gc::hvReal, true);
    auto y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
    auto t = gc::Closure::build(op("times", gc::hvSingle), Inputs{x, y}, gc::hvSingle, gc::hvReal,
                                false);
    e.root = gc::Closure::build(op("plus", gc::hvSingle), Inputs{t, gc::Literal::build(1.5)},
                                gc::hvSingle, gc::hvReal, true);
    e.data = {x, y};
    e.types[0] = e.types[1] = "float";
    e.types[2] = "double";
    e.sizes[0] = e.sizes[1] = 4;
    e.sizes[2] = 8;
    e.statement = "z[i] = x[i] * static_cast<float>(y[i]) + 1.5f;";
    e.head = "#include <cstddef>\n";
    all.push_back(e);
  }
  return all;
}

// r - y ^ 2, r - 2 ^ y and r - y .* y with y a scalar input (double): the power's term computed
// once per call where the hand loop computes it once too; and ! (b | c) against a & (b | c) of
// logical arrays.
void addScalarAndLogical(std::vector<Expression>& all) {
  const char* names[] = {"scalar_y_squared", "scalar_two_to_y", "scalar_y_times_y"};
  const char* terms[] = {"std::pow(y[0], 2.0)", "std::pow(2.0, y[0])", "y[0] * y[0]"};
  for (int k = 0; k < 3; ++k) {
    Expression e;
    e.name = names[k];
    auto r = gc::Data::build(gc::hvDouble, gc::hvReal, true);
    auto y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
    const gc::Input two = gc::Literal::build(2);
    auto t = k == 2 ? gc::Closure::build(op("times", gc::hvDouble), Inputs{y, y}, gc::hvDouble,
                                         gc::hvReal, false)
                    : gc::Closure::build(op("power", gc::hvDouble),
                                         k == 0 ? Inputs{y, two} : Inputs{two, y}, gc::hvDouble,
                                         gc::hvReal, false);
    e.root =
        gc::Closure::build(op("minus", gc::hvDouble), Inputs{r, t}, gc::hvDouble, gc::hvReal, true);
    e.data = {r, y};
    e.scalar = {y};
    e.types[0] = e.types[1] = e.types[2] = "double";
    e.sizes[0] = e.sizes[1] = e.sizes[2] = 8;  // y is read at its first element only
    e.statement = std::string("z[i] = x[i] - t;");
    e.head = "#include <cmath>\n#include <cstddef>\n";
    e.hoisted = std::string("const double t = ") + terms[k] + ";";
    e.exact = k == 2;  // the kernel's power against the C library's
    all.push_back(e);
  }
  for (int k = 0; k < 2; ++k) {
    Expression e;
    e.name = k == 0 ? "logical_not_or" : "logical_and_or";
    auto a = gc::Data::build(gc::hvLogical, gc::hvReal, true);
    auto b = gc::Data::build(gc::hvLogical, gc::hvReal, true);
    auto c = gc::Data::build(gc::hvLogical, gc::hvReal, true);
    auto o =
        gc::Closure::build(op("or", gc::hvLogical), Inputs{b, c}, gc::hvLogical, gc::hvReal, false);
    e.root = k == 0 ? gc::Closure::build(op("not", gc::hvLogical), Inputs{o}, gc::hvLogical,
                                         gc::hvReal, true)
                    : gc::Closure::build(op("and", gc::hvLogical), Inputs{a, o}, gc::hvLogical,
                                         gc::hvReal, true);
    e.data = k == 0 ? std::vector<boost::shared_ptr<gc::Data>>{b, c}
                    : std::vector<boost::shared_ptr<gc::Data>>{b, c, a};
    for (int j = 0; j < 4; ++j) {
      e.types[j] = "bool";
      e.sizes[j] = 1;
    }
    e.statement = k == 0 ? "z[i] = !(x[i] || y[i]);" : "z[i] = w[i] && (x[i] || y[i]);";
    e.head = "#include <cstddef>\n";
    all.push_back(e);
  }
}

const std::vector<Expression>& allExpressions() {
  static const std::vector<Expression> all = [] {
    std::vector<Expression> made = expressions();
    addScalarAndLogical(made);
    for (Expression& e : made) gk::normalizeAll({e.root});
    return made;
  }();
  return all;
}

// The bytes an element of the expression reads and writes.
std::size_t bytesOf(const Expression& e) {
  std::size_t bytes = e.sizes[0];
  for (std::size_t k = 0; k < e.data.size(); ++k) bytes += e.sizes[k + 1];
  return bytes;
}

// The hand-written loop of an expression, with OpenMP or on one thread.
std::string handBody(const Expression& e, bool openmp) {
  std::string body =
      "  " + e.types[0] + "* __restrict z = static_cast<" + e.types[0] + "*>(outputs[0]);\n";
  const char* names[] = {"x", "y", "w"};
  for (std::size_t k = 0; k < e.data.size(); ++k) {
    body += "  const " + e.types[k + 1] + "* __restrict " + names[k] + " = static_cast<const " +
            e.types[k + 1] + "*>(inputs[" + std::to_string(k) + "]);\n";
  }
  if (!e.hoisted.empty()) body += "  " + e.hoisted + "\n";
  if (openmp) body += "#pragma omp parallel for\n";
  body += "  for (std::size_t i = begin; i < end; ++i) {\n    " + e.statement + "\n  }\n";
  return body;
}

// Buffers of n elements for an expression, bound in the order of the kernel's arguments. The
// values are in the ranges where each expression does its work: exp of [-2, 2), int32 products
// that saturate now and then.
struct Arrays {
  std::vector<std::unique_ptr<unsigned char[]>> data;
  std::unique_ptr<unsigned char[]> out;
  std::vector<const void*> handInputs;   // x, y, w
  std::vector<const void*> fusedInputs;  // as KernelSource::arguments orders them
  std::vector<void*> outputs;
};

template <class T>
void fill(unsigned char* bytes, std::size_t n, std::size_t which) {
  T* values = reinterpret_cast<T*>(bytes);
  for (std::size_t i = 0; i < n; ++i) {
    const auto k = static_cast<double>((i * (7 + 2 * which) + which) % 1000);
    if constexpr (std::is_same_v<T, int>) {
      values[i] = static_cast<int>(k * 97) - 48000;
    } else if constexpr (std::is_same_v<T, std::complex<double>>) {
      values[i] = {k * 1e-3 - 0.5, 0.25 - k * 2e-4};
    } else {
      values[i] = static_cast<T>(k * 4e-3 - 2);
    }
  }
}

Arrays arraysFor(const Expression& e, const gk::KernelSource& source, std::size_t n) {
  Arrays a;
  for (std::size_t k = 0; k < e.data.size(); ++k) {
    a.data.emplace_back(new unsigned char[n * e.sizes[k + 1]]);
    unsigned char* bytes = a.data.back().get();
    const std::string& type = e.types[k + 1];
    if (type == "double") fill<double>(bytes, n, k);
    if (type == "float") fill<float>(bytes, n, k);
    if (type == "int") fill<int>(bytes, n, k);
    if (type == "bool") {
      for (std::size_t i = 0; i < n; ++i) bytes[i] = (i * (3 + 2 * k) + k) % 5 < 2 ? 1 : 0;
    }
    if (type == "std::complex<double>") fill<std::complex<double>>(bytes, n, k);
    a.handInputs.push_back(bytes);
  }
  a.out.reset(new unsigned char[n * e.sizes[0]]);
  std::memset(a.out.get(), 0, n * e.sizes[0]);
  a.outputs.push_back(a.out.get());
  for (const gk::Argument& argument : source.arguments) {
    if (argument.isOutput) continue;
    const auto& node = boost::get<boost::shared_ptr<gc::Data>>(argument.node);
    for (std::size_t k = 0; k < e.data.size(); ++k) {
      if (e.data[k] == node) a.fusedInputs.push_back(a.handInputs[k]);
    }
  }
  return a;
}

struct Contestants {
  gk::KernelSource source;
  gk::CompiledKernel fused;
  gk::CompiledKernel fusedOneThread;  // with openmp: the kernel without it
  gk::CompiledKernel hand;
};

Contestants compileFor(const Expression& e, bool openmp) {
  Contestants c;
  gk::KernelOptions options;
  options.openmp = openmp;
  options.scalarInputs = e.scalar;
  const gc::SimpleFunction f(e.root);
  c.source = gk::writeKernel(f, gk::Target::cpp, options);
  c.fused = compiler().compile(c.source);
  gk::KernelOptions one = options;
  one.openmp = false;
  if (openmp) c.fusedOneThread = compiler().compile(gk::writeKernel(f, gk::Target::cpp, one));
  c.hand = hand(std::string("hand_") + e.name + (openmp ? "_omp" : ""), e.head, handBody(e, openmp),
                openmp);
  return c;
}

// The kernel and the loop agree on the first elements: bit for bit, or for exp within 1e-15.
bool agree(const Expression& e, const Contestants& c, const Arrays& a, std::size_t n) {
  const std::size_t m = std::min<std::size_t>(n, 4096);
  std::vector<unsigned char> fused(m * e.sizes[0]), manual(m * e.sizes[0]);
  void* out[] = {fused.data()};
  c.fused.run(m, out, a.fusedInputs.data());
  out[0] = manual.data();
  c.hand.run(m, out, a.handInputs.data());
  if (e.exact) return fused == manual;
  const auto* f = reinterpret_cast<const double*>(fused.data());
  const auto* h = reinterpret_cast<const double*>(manual.data());
  for (std::size_t i = 0; i < m; ++i) {
    if (std::abs(f[i] - h[i]) > 1e-15 * std::abs(h[i])) return false;
  }
  return true;
}

const gk::CompiledKernel& triad() {
  static const gk::CompiledKernel kernel =
      hand("stream_triad", "#include <cstddef>\n",
           "  double* __restrict a = static_cast<double*>(outputs[0]);\n"
           "  const double* __restrict b = static_cast<const double*>(inputs[0]);\n"
           "  const double* __restrict c = static_cast<const double*>(inputs[1]);\n"
           "#pragma omp parallel for\n"
           "  for (std::size_t i = begin; i < end; ++i) a[i] = b[i] + 3.0 * c[i];\n",
           true);
  return kernel;
}

void oneThread(benchmark::State& state, const Expression& e, std::size_t n) {
  const Contestants c = compileFor(e, false);
  const Arrays a = arraysFor(e, c.source, n);
  if (!agree(e, c, a, n)) {
    state.SkipWithError("the kernel and the hand-written loop differ");
    return;
  }
  c.fused.run(n, a.outputs.data(), a.fusedInputs.data());
  c.hand.run(n, a.outputs.data(), a.handInputs.data());
  double fused = 0, manual = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    c.fused.run(n, a.outputs.data(), a.fusedInputs.data());
    fused += seconds(start);
    start = Clock::now();
    c.hand.run(n, a.outputs.data(), a.handInputs.data());
    manual += seconds(start);
    benchmark::ClobberMemory();
  }
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ns_fused"] = fused * 1e9 / elements;
  state.counters["ns_hand"] = manual * 1e9 / elements;
  state.counters["ratio"] = fused / manual;
}

void openmp(benchmark::State& state, const Expression& e, std::size_t n) {
  const Contestants c = compileFor(e, true);
  const Arrays a = arraysFor(e, c.source, n);
  if (!agree(e, c, a, n)) {
    state.SkipWithError("the kernel and the hand-written loop differ");
    return;
  }
  // The triad of n doubles, 24 bytes an element; its time is scaled to the expression's bytes.
  std::vector<double> ta(n, 0.0), tb(n, 1.0), tc(n, 2.0);
  void* triadOut[] = {ta.data()};
  const void* triadIn[] = {tb.data(), tc.data()};
  const double bytesRatio = static_cast<double>(bytesOf(e)) / 24.0;
  // Once each before timing: the first parallel region starts the runtime's threads.
  c.fused.run(n, a.outputs.data(), a.fusedInputs.data());
  c.hand.run(n, a.outputs.data(), a.handInputs.data());
  triad().run(n, triadOut, triadIn);
  double fused = 0, manual = 0, floor = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    c.fused.run(n, a.outputs.data(), a.fusedInputs.data());
    fused += seconds(start);
    start = Clock::now();
    c.hand.run(n, a.outputs.data(), a.handInputs.data());
    manual += seconds(start);
    start = Clock::now();
    triad().run(n, triadOut, triadIn);
    floor += seconds(start) * bytesRatio;
    benchmark::ClobberMemory();
  }
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ns_fused"] = fused * 1e9 / elements;
  state.counters["ns_hand"] = manual * 1e9 / elements;
  state.counters["ns_floor"] = floor * 1e9 / elements;
  state.counters["ratio_hand"] = fused / manual;
  state.counters["ratio_floor"] = fused / floor;
}

// The OpenMP kernel against the one-thread kernel, alternately and with nothing in between: where
// the work is small, the team the OpenMP kernel picks must cost no more than one thread.
void openmpOverOne(benchmark::State& state, const Expression& e, std::size_t n) {
  const Contestants c = compileFor(e, true);
  const Arrays a = arraysFor(e, c.source, n);
  c.fused.run(n, a.outputs.data(), a.fusedInputs.data());
  double fused = 0, one = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    c.fused.run(n, a.outputs.data(), a.fusedInputs.data());
    fused += seconds(start);
    start = Clock::now();
    c.fusedOneThread.run(n, a.outputs.data(), a.fusedInputs.data());
    one += seconds(start);
    benchmark::ClobberMemory();
  }
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ns_fused"] = fused * 1e9 / elements;
  state.counters["ns_one_thread"] = one * 1e9 / elements;
  state.counters["ratio_one"] = fused / one;
}

// A chain of 10 closures, x .* y + 0.5 alternating, as the compile benchmarks have it.
gk::KernelSource tenClosures() {
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  gc::Input v = x;
  boost::shared_ptr<gc::Closure> root;
  for (int k = 0; k < 10; ++k) {
    root = k % 2 == 0
               ? gc::Closure::build(op("times", gc::hvDouble), Inputs{v, y}, gc::hvDouble,
                                    gc::hvReal, k == 9)
               : gc::Closure::build(op("plus", gc::hvDouble), Inputs{v, gc::Literal::build(0.5)},
                                    gc::hvDouble, gc::hvReal, k == 9);
    v = root;
  }
  gk::normalizeAll({root});
  return gk::writeKernel(gc::SimpleFunction(root), gk::Target::cpp);
}

void compileTenClosures(benchmark::State& state) {
  const gk::KernelSource source = tenClosures();
  gk::detail::PrivateDirectory work("gpucompiler-speed-bench");
  const std::filesystem::path empty = work.path() / "empty.cpp";
  std::ofstream(empty) << "";
  std::vector<std::string> arguments = {compiler().program()};
  const std::vector<std::string> flags = compiler().flags(source);
  arguments.insert(arguments.end(), flags.begin(), flags.end());
  arguments.insert(arguments.end(), {"-o", (work.path() / "empty.so").string(), empty.string()});
  double kernel = 0, floor = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(compiler().compile(source));
    kernel += seconds(start);
    start = Clock::now();
    if (!gk::detail::runProcess(compiler().program(), arguments).succeeded()) {
      state.SkipWithError("the empty source did not compile");
      return;
    }
    floor += seconds(start);
  }
  const auto iterations = static_cast<double>(state.iterations());
  state.counters["ms_kernel"] = kernel * 1e3 / iterations;
  state.counters["ms_floor"] = floor * 1e3 / iterations;
  state.counters["ratio"] = kernel / floor;
}

// Every processor kept busy while it lives: kLoadThreads threads spinning at nice 0, as
// another program's work would.
class Load {
 public:
  static constexpr int kLoadThreads = 15;
  Load() {
    for (int i = 0; i < kLoadThreads; ++i) {
      threads_.emplace_back([this] {
        std::uint64_t spins = 0;
        while (!stop_.load(std::memory_order_relaxed)) benchmark::DoNotOptimize(++spins);
      });
    }
  }
  ~Load() {
    stop_ = true;
    for (std::thread& t : threads_) t.join();
  }
  Load(const Load&) = delete;
  Load& operator=(const Load&) = delete;

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// x .* y + 1 of a column of `rows` against a row of `cols` (shapes.hpp), rows x cols doubles out,
// against a hand loop over the columns; with OpenMP also against the triad floor of writing the
// output (8 of the triad's 24 bytes an element).
void broadcast(benchmark::State& state, std::size_t rows, std::size_t cols, bool openmp) {
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto t =
      gc::Closure::build(op("times", gc::hvDouble), Inputs{x, y}, gc::hvDouble, gc::hvReal, false);
  auto z = gc::Closure::build(op("plus", gc::hvDouble), Inputs{t, gc::Literal::build(1)},
                              gc::hvDouble, gc::hvReal, true);
  gk::normalizeAll({z});
  const gc::SimpleFunction f(z);
  const bool xFirst = f.dataInputs.front() == x;
  const gk::Shapes shapes =
      xFirst ? gk::Shapes{{rows, 1}, {1, cols}} : gk::Shapes{{1, cols}, {rows, 1}};
  gk::KernelOptions options;
  options.openmp = openmp;
  options.inputShapes = shapes;
  const gk::KernelSource source = gk::writeKernel(f, gk::Target::cpp, options);
  const gk::CompiledKernel fused = compiler().compile(source);
  const std::string loop =
      "  double* __restrict z = static_cast<double*>(outputs[0]);\n"
      "  const double* __restrict x = static_cast<const double*>(inputs[0]);\n"
      "  const double* __restrict y = static_cast<const double*>(inputs[1]);\n"
      "  const std::size_t rows = " +
      std::to_string(rows) + ";\n" + (openmp ? "#pragma omp parallel for\n" : "") +
      "  for (std::size_t j = begin; j < end; ++j) {\n"
      "    for (std::size_t i = 0; i < rows; ++i) z[i + j * rows] = x[i] * y[j] + 1;\n"
      "  }\n";
  const gk::CompiledKernel manual = hand(std::string("hand_broadcast") + (openmp ? "_omp" : ""),
                                         "#include <cstddef>\n", loop, openmp);
  std::vector<double> xs(rows), ys(cols);
  for (std::size_t i = 0; i < rows; ++i) xs[i] = static_cast<double>(i % 100) * 0.01;
  for (std::size_t j = 0; j < cols; ++j) ys[j] = static_cast<double>(j % 37) * 0.1;
  std::vector<double> out(rows * cols), check(rows * cols);
  void* fusedOut[] = {out.data()};
  void* handOut[] = {check.data()};
  const void* handIn[] = {xs.data(), ys.data()};
  const void* fusedIn[] = {xFirst ? xs.data() : ys.data(), xFirst ? ys.data() : xs.data()};
  fused.run(source, shapes, fusedOut, fusedIn);
  manual.run(cols, handOut, handIn);
  if (out != check) {
    state.SkipWithError("the kernel and the hand-written loop differ");
    return;
  }
  const std::size_t n = rows * cols;
  std::vector<double> ta(openmp ? n : 0, 0.0), tb(openmp ? n : 0, 1.0), tc(openmp ? n : 0, 2.0);
  void* triadOut[] = {ta.data()};
  const void* triadIn[] = {tb.data(), tc.data()};
  if (openmp) triad().run(n, triadOut, triadIn);
  double timeFused = 0, timeHand = 0, floor = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    fused.run(source, shapes, fusedOut, fusedIn);
    timeFused += seconds(start);
    start = Clock::now();
    manual.run(cols, handOut, handIn);
    timeHand += seconds(start);
    if (openmp) {
      start = Clock::now();
      triad().run(n, triadOut, triadIn);
      floor += seconds(start) * 8.0 / 24.0;
    }
    benchmark::ClobberMemory();
  }
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ns_fused"] = timeFused * 1e9 / elements;
  state.counters["ns_hand"] = timeHand * 1e9 / elements;
  state.counters["ratio"] = timeFused / timeHand;
  if (openmp) state.counters["ratio_floor"] = timeFused / floor;
}

// sum(x .* x) fused, exact (or sequential), against a hand loop that reads x once and sums in
// double one element after the other (with OpenMP: a reduction clause).
void sumOfSquares(benchmark::State& state, std::size_t n, bool openmp, bool sequential) {
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto z =
      gc::Closure::build(op("times", gc::hvDouble), Inputs{x, x}, gc::hvDouble, gc::hvReal, true);
  gk::normalizeAll({z});
  const gc::SimpleFunction f(z);
  gk::KernelOptions options;
  options.openmp = openmp;
  options.inputShapes = {{n, 1}};
  options.reduction = {gk::ReductionKind::sum, -1, sequential};
  const gk::KernelSource source = gk::writeKernel(f, gk::Target::cpp, options);
  const gk::CompiledKernel fused = compiler().compile(source);
  const std::string loop =
      std::string(
          "  double* z = static_cast<double*>(outputs[0]);\n"
          "  const double* __restrict x = static_cast<const double*>(inputs[0]);\n"
          "  double s = 0;\n") +
      (openmp ? "#pragma omp parallel for reduction(+ : s)\n" : "") +
      "  for (std::size_t i = begin; i < end; ++i) s += x[i] * x[i];\n"
      "  *z = s;\n";
  const gk::CompiledKernel manual = hand(std::string("hand_sum_squares") + (openmp ? "_omp" : ""),
                                         "#include <cstddef>\n", loop, openmp);
  std::vector<double> xs(n);
  for (std::size_t i = 0; i < n; ++i) xs[i] = static_cast<double>(i % 1000) * 1e-3 - 0.5;
  double sumFused = 0, sumHand = 0;
  void* fusedOut[] = {&sumFused};
  void* handOut[] = {&sumHand};
  const void* in[] = {xs.data()};
  fused.run(source, options.inputShapes, fusedOut, in);
  manual.run(n, handOut, in);
  if (std::abs(sumFused - sumHand) > 1e-9 * std::abs(sumHand)) {
    state.SkipWithError("the kernel and the hand-written loop differ");
    return;
  }
  double timeFused = 0, timeHand = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    fused.run(source, options.inputShapes, fusedOut, in);
    timeFused += seconds(start);
    start = Clock::now();
    manual.run(n, handOut, in);
    timeHand += seconds(start);
    benchmark::ClobberMemory();
  }
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ns_fused"] = timeFused * 1e9 / elements;
  state.counters["ns_hand"] = timeHand * 1e9 / elements;
  state.counters["ratio"] = timeFused / timeHand;
}

// sum (x, 2) of a rows x cols matrix fused, exact (or sequential), against a hand loop over the
// columns that adds column j into every row's sum, the order of a host's own sum along the
// second dimension (with OpenMP: each thread a block of rows).
void sumAlongRows(benchmark::State& state, std::size_t rows, std::size_t cols, bool openmp,
                  bool sequential) {
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto z = gc::Closure::build(op("cast", gc::hvDouble), Inputs{x}, gc::hvDouble, gc::hvReal, true);
  gk::normalizeAll({z});
  const gc::SimpleFunction f(z);
  gk::KernelOptions options;
  options.openmp = openmp;
  options.inputShapes = {{rows, cols}};
  options.reduction = {gk::ReductionKind::sum, 1, sequential};
  const gk::KernelSource source = gk::writeKernel(f, gk::Target::cpp, options);
  const gk::CompiledKernel fused = compiler().compile(source);
  const std::string loop =
      "  double* const z = static_cast<double*>(outputs[0]);\n"
      "  const double* __restrict x = static_cast<const double*>(inputs[0]);\n"
      "  const std::size_t rows = " +
      std::to_string(rows) + ";\n" + (openmp ? "#pragma omp parallel for schedule(static)\n" : "") +
      "  for (std::size_t b = 0; b < rows; b += 256) {\n"
      "    const std::size_t e = rows - b < 256 ? rows : b + 256;\n"
      "    for (std::size_t i = b; i < e; ++i) z[i] = 0;\n"
      "    for (std::size_t j = begin; j < end; ++j) {\n"
      "#pragma omp simd\n"
      "      for (std::size_t i = b; i < e; ++i) z[i] += x[i + rows * j];\n"
      "    }\n"
      "  }\n";
  const gk::CompiledKernel manual = hand(std::string("hand_sum_lines") + (openmp ? "_omp" : ""),
                                         "#include <cstddef>\n", loop, openmp);
  std::vector<double> xs(rows * cols);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    xs[i] = static_cast<double>((i * 7919) % 1000) * 1e-3 - 0.5;
  }
  std::vector<double> sumFused(rows), sumHand(rows);
  void* fusedOut[] = {sumFused.data()};
  void* handOut[] = {sumHand.data()};
  const void* in[] = {xs.data()};
  fused.run(source, options.inputShapes, fusedOut, in);
  manual.run(cols, handOut, in);
  for (std::size_t i = 0; i < rows; ++i) {
    if (sequential ? sumFused[i] != sumHand[i]
                   : std::abs(sumFused[i] - sumHand[i]) > 1e-9 * (1 + std::abs(sumHand[i]))) {
      state.SkipWithError("the kernel and the hand-written loop differ");
      return;
    }
  }
  double timeFused = 0, timeHand = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    fused.run(source, options.inputShapes, fusedOut, in);
    timeFused += seconds(start);
    start = Clock::now();
    manual.run(cols, handOut, in);
    timeHand += seconds(start);
    benchmark::ClobberMemory();
  }
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(xs.size());
  state.counters["ns_fused"] = timeFused * 1e9 / elements;
  state.counters["ns_hand"] = timeHand * 1e9 / elements;
  state.counters["ratio"] = timeFused / timeHand;
}

// max (x .* x) fused with the index of the element kept against the same without it: the cost
// of carrying the index in the partials.
void maxWithIndex(benchmark::State& state, std::size_t n, bool openmp) {
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto z =
      gc::Closure::build(op("times", gc::hvDouble), Inputs{x, x}, gc::hvDouble, gc::hvReal, true);
  gk::normalizeAll({z});
  const gc::SimpleFunction f(z);
  gk::KernelOptions options;
  options.openmp = openmp;
  options.inputShapes = {{n, 1}};
  options.reduction = {gk::ReductionKind::max, -1};
  const gk::KernelSource plainSource = gk::writeKernel(f, gk::Target::cpp, options);
  options.reduction.index = true;
  const gk::KernelSource indexSource = gk::writeKernel(f, gk::Target::cpp, options);
  const gk::CompiledKernel plain = compiler().compile(plainSource);
  const gk::CompiledKernel indexed = compiler().compile(indexSource);
  std::vector<double> xs(n);
  for (std::size_t i = 0; i < n; ++i) xs[i] = static_cast<double>((i * 7919) % 1000003) * 1e-3;
  double m = 0, mi = 0, at = 0;
  void* plainOut[] = {&m};
  void* indexOut[] = {&mi, &at};
  const void* in[] = {xs.data()};
  double timePlain = 0, timeIndex = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    plain.run(plainSource, options.inputShapes, plainOut, in);
    timePlain += seconds(start);
    start = Clock::now();
    indexed.run(indexSource, options.inputShapes, indexOut, in);
    timeIndex += seconds(start);
    benchmark::ClobberMemory();
  }
  if (m != mi) state.SkipWithError("max with the index differs from max");
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ns_index"] = timeIndex * 1e9 / elements;
  state.counters["ns_plain"] = timePlain * 1e9 / elements;
  state.counters["ratio"] = timeIndex / timePlain;
}

// sum (x .* y + 1) of a column of `rows` against a row of `cols` fused (each input read with its
// strides), against the same fused reduction over the broadcast values written out first, which
// reads 8 bytes an element: ratio = broadcast / written out.
void broadcastSum(benchmark::State& state, std::size_t rows, std::size_t cols, bool openmp,
                  bool sequential) {
  auto x = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto y = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto t =
      gc::Closure::build(op("times", gc::hvDouble), Inputs{x, y}, gc::hvDouble, gc::hvReal, false);
  auto z = gc::Closure::build(op("plus", gc::hvDouble), Inputs{t, gc::Literal::build(1)},
                              gc::hvDouble, gc::hvReal, true);
  gk::normalizeAll({z});
  const gc::SimpleFunction f(z);
  const bool xFirst = f.dataInputs.front() == x;
  gk::KernelOptions options;
  options.openmp = openmp;
  options.reduction = {gk::ReductionKind::sum, -1, sequential};
  options.inputShapes =
      xFirst ? gk::Shapes{{rows, 1}, {1, cols}} : gk::Shapes{{1, cols}, {rows, 1}};
  const gk::KernelSource source = gk::writeKernel(f, gk::Target::cpp, options);
  const gk::CompiledKernel fused = compiler().compile(source);
  const std::size_t n = rows * cols;
  // The written-out values through x .* 1 + 0 of one input: the same sum over them.
  auto w = gc::Data::build(gc::hvDouble, gc::hvReal, true);
  auto one = gc::Closure::build(op("times", gc::hvDouble), Inputs{w, gc::Literal::build(1)},
                                gc::hvDouble, gc::hvReal, true);
  gk::normalizeAll({one});
  const gc::SimpleFunction g(one);
  gk::KernelOptions flatOptions = options;
  flatOptions.inputShapes = {{n, 1}};
  const gk::KernelSource flatSource = gk::writeKernel(g, gk::Target::cpp, flatOptions);
  const gk::CompiledKernel flat = compiler().compile(flatSource);
  std::vector<double> xs(rows), ys(cols), values(n);
  for (std::size_t i = 0; i < rows; ++i) xs[i] = static_cast<double>(i % 100) * 0.01 - 0.3;
  for (std::size_t j = 0; j < cols; ++j) ys[j] = static_cast<double>(j % 37) * 0.1 - 1.7;
  for (std::size_t j = 0; j < cols; ++j) {
    for (std::size_t i = 0; i < rows; ++i) values[i + j * rows] = xs[i] * ys[j] + 1;
  }
  double sumFused = 0, sumFlat = 0;
  void* fusedOut[] = {&sumFused};
  void* flatOut[] = {&sumFlat};
  const void* fusedIn[] = {xFirst ? xs.data() : ys.data(), xFirst ? ys.data() : xs.data()};
  const void* flatIn[] = {values.data()};
  fused.run(source, options.inputShapes, fusedOut, fusedIn);
  flat.run(flatSource, flatOptions.inputShapes, flatOut, flatIn);
  if (sumFused != sumFlat) {
    state.SkipWithError("the broadcast sum differs from the sum of the values written out");
    return;
  }
  double timeFused = 0, timeFlat = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    fused.run(source, options.inputShapes, fusedOut, fusedIn);
    timeFused += seconds(start);
    start = Clock::now();
    flat.run(flatSource, flatOptions.inputShapes, flatOut, flatIn);
    timeFlat += seconds(start);
    benchmark::ClobberMemory();
  }
  const double elements = static_cast<double>(state.iterations()) * static_cast<double>(n);
  state.counters["ns_broadcast"] = timeFused * 1e9 / elements;
  state.counters["ns_written_out"] = timeFlat * 1e9 / elements;
  state.counters["ratio"] = timeFused / timeFlat;
}

void registerAll() {
  for (const bool openmp : {false, true}) {
    const std::string mode = openmp ? "openmp" : "one_thread";
    benchmark::RegisterBenchmark(
        ("broadcast/" + mode + "/10000x10000").c_str(),
        [openmp](benchmark::State& state) { broadcast(state, 10000, 10000, openmp); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("broadcast/" + mode + "/3x1000000").c_str(),
        [openmp](benchmark::State& state) { broadcast(state, 3, 1000000, openmp); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    for (const bool sequential : {false, true}) {
      benchmark::RegisterBenchmark(
          ("broadcast_sum/" + mode + (sequential ? "/sequential" : "/exact") + "/1000x10000")
              .c_str(),
          [openmp, sequential](benchmark::State& state) {
            broadcastSum(state, 1000, 10000, openmp, sequential);
          })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(
          ("sum_lines/" + mode + (sequential ? "/sequential" : "/exact") + "/1000x10000").c_str(),
          [openmp, sequential](benchmark::State& state) {
            sumAlongRows(state, 1000, 10000, openmp, sequential);
          })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark(
        ("max_index/" + mode + "/10000000").c_str(),
        [openmp](benchmark::State& state) { maxWithIndex(state, 10000000, openmp); })
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    for (const std::size_t n : {std::size_t{10000000}, std::size_t{100000000}}) {
      for (const bool sequential : {false, true}) {
        benchmark::RegisterBenchmark(
            ("sum_squares/" + mode + (sequential ? "/sequential/" : "/exact/") + std::to_string(n))
                .c_str(),
            [n, openmp, sequential](benchmark::State& state) {
              sumOfSquares(state, n, openmp, sequential);
            })
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  const std::size_t sizes[] = {10000, 100000, 1000000, 10000000, 100000000};
  const std::size_t teamSizes[] = {10000, 100000, 1000000, 100000000};
  const auto add = [](const std::string& name, auto run) {
    benchmark::RegisterBenchmark(name.c_str(), run)->UseRealTime()->Unit(benchmark::kMicrosecond);
  };
  for (const Expression& e : allExpressions()) {
    const std::string name = e.name;
    for (const std::size_t n : sizes) {
      add("one_thread/" + name + "/" + std::to_string(n),
          [&e, n](benchmark::State& state) { oneThread(state, e, n); });
    }
    for (const std::size_t n : sizes) {
      add("openmp/" + name + "/" + std::to_string(n),
          [&e, n](benchmark::State& state) { openmp(state, e, n); });
    }
    for (const std::size_t n : teamSizes) {
      add("openmp_over_one/" + name + "/" + std::to_string(n),
          [&e, n](benchmark::State& state) { openmpOverOne(state, e, n); });
      add("loaded/openmp_over_one/" + name + "/" + std::to_string(n),
          [&e, n](benchmark::State& state) {
            const Load load;
            openmpOverOne(state, e, n);
          });
    }
  }
  add("compile/ten_closures", compileTenClosures);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::AddCustomContext("load_average_start", loadAverage());
  benchmark::AddCustomContext("host_compiler_target",
                              compiler().target().substr(0, compiler().target().find('\n')));
  benchmark::AddCustomContext("vector_math_library", compiler().vectorMathLibrary());
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("load average at the end: %s\n", loadAverage().c_str());
  benchmark::Shutdown();
  return 0;
}
