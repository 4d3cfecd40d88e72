// The integer classes in their vectorised forms, compiled with HostCompiler's flags, against a
// reference written here from the rules in 128-bit arithmetic: every pair of int8 and uint8
// values, and for the wider classes every pair of a set of edges (the bounds, their neighbours,
// small values, powers of two and their neighbours) and of random values. Conversions from double
// and between the classes are checked the same way. The element table (element_values_test) holds
// the rules case by case; this holds the forms that run many elements at once.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"
#include "kernel_test_support.hpp"

namespace {

using namespace gpucompiler;  // NOLINT(google-build-using-namespace)
namespace gk = gpucompiler::kernels;
// Holds every value of every class and their sums and products.
__extension__ typedef __int128 Wide;
// Unsigned counterpart of Wide, in which text() peels off the digits of a magnitude.
__extension__ typedef unsigned __int128 UWide;

// Describes a class by its width and signedness alone; the bounds follow from those two. For one
// signed byte they are -(1 << 7) = -128 and 127, for one unsigned byte 0 and 255. The shifts are
// done in Wide because the 8-byte unsigned bound needs 1 << 64, which no 64-bit type can hold.
struct IntClass {
  hvClassID id;
  int bytes;
  bool sign;
  Wide lo() const { return sign ? -(Wide{1} << (8 * bytes - 1)) : 0; }
  Wide hi() const { return sign ? (Wide{1} << (8 * bytes - 1)) - 1 : (Wide{1} << (8 * bytes)) - 1; }
};

// Kernel keeps pointers into this array and SetUpTestSuite takes the address of entries 0 to 7, so
// a class added here also has to be added to the list of conversion sources there.
const IntClass kClasses[] = {{hvInt8, 1, true},    {hvUInt8, 1, false}, {hvInt16, 2, true},
                             {hvUInt16, 2, false}, {hvInt32, 4, true},  {hvUInt32, 4, false},
                             {hvInt64, 8, true},   {hvUInt64, 8, false}};

Wide saturate(const IntClass& c, Wide v) { return std::min(std::max(v, c.lo()), c.hi()); }

// The values of a class that are tried: all of them for 8 bits, else edges and random ones.
std::vector<Wide> valuesOf(const IntClass& c) {
  std::vector<Wide> values;
  // 256 values, which the caller pairs into 65536 combinations.
  if (c.bytes == 1) {
    for (Wide v = c.lo(); v <= c.hi(); ++v) values.push_back(v);
    return values;
  }
  // Steps that leave the class, such as lo - 1, are pushed too and dropped by the filter at the
  // end.
  for (const Wide edge : {c.lo(), c.hi()}) {
    for (int d = -2; d <= 2; ++d) values.push_back(edge + d);
  }
  for (int v = -9; v <= 9; ++v) values.push_back(v);
  for (int bit = 1; bit < 8 * c.bytes; ++bit) {
    for (int d = -1; d <= 1; ++d) {
      values.push_back((Wide{1} << bit) + d);
      values.push_back(-(Wide{1} << bit) + d);
    }
  }
  // The fixed seed gives a class the same list on each call and each run, so a failure can be
  // reproduced.
  std::mt19937_64 random(static_cast<unsigned>(c.id));
  for (int k = 0; k < 40; ++k) {
    // The shift keeps as many top bits as the class has, and adding lo moves them onto its range:
    // for int16, 0..65535 becomes -32768..32767.
    values.push_back(static_cast<Wide>(random() >> (64 - 8 * c.bytes)) + c.lo());
    values.push_back(static_cast<Wide>(random() % 1000) - 500);
  }
  // Removes what the class cannot hold, such as the negative values for unsigned classes.
  // Duplicates stay; they only repeat a check.
  values.erase(std::remove_if(values.begin(), values.end(),
                              [&c](Wide v) { return v < c.lo() || v > c.hi(); }),
               values.end());
  return values;
}

// Rounds to nearest with halves away from zero; b must not be zero. Division truncates, so -7 / 2
// gives q = -3 and r = -1; twice 1 reaches 2, and q moves to -4.
Wide roundedQuotient(Wide a, Wide b) {
  Wide q = a / b;
  const Wide r = a % b;
  const Wide magnitude = r < 0 ? -r : r, divisor = b < 0 ? -b : b;
  // The direction comes from the operands, since q may be 0 and carry no sign: -1 / 2 has to
  // become -1.
  if (2 * magnitude >= divisor) q += (a < 0) != (b < 0) ? -1 : 1;
  return q;
}

// The product, held at 2^100 in magnitude where it would overflow: beyond every class.
Wide product(Wide a, Wide b) {
  // The square of the largest uint64 is close to 2^128, past the signed 128-bit range, so overflow
  // is a real case here.
  Wide p = 0;
  if (!__builtin_mul_overflow(a, b, &p))
    return std::min(std::max(p, -(Wide{1} << 100)), Wide{1} << 100);
  // An overflowing product has no zero factor, so comparing the two signs is enough to find its
  // sign.
  return (a < 0) != (b < 0) ? -(Wide{1} << 100) : Wide{1} << 100;
}

Wide power(const IntClass& c, Wide a, Wide b) {
  // A negative exponent means the reciprocal, rounded to an integer. Only bases 0, 1 and -1, and 2
  // or -2 to the power -1 (a half, rounded away from zero), give something other than 0; 3^-1 and
  // 2^-2 already round to 0.
  if (b < 0) {
    if (a == 0) return c.hi();
    // Tested against 0 rather than 1 because b % 2 is -1 for a negative odd b.
    if (a == 1 || a == -1) return (b % 2 != 0) ? a : 1;
    if (b == -1 && (a == 2 || a == -2)) return a < 0 ? -1 : 1;
    return 0;
  }
  if (a == 0) return b == 0 ? 1 : 0;
  if (a == 1 || a == -1) return (b % 2 != 0) ? a : 1;
  // |a| is 2 or more: the magnitude outgrows every class within 64 factors.
  const Wide limit = Wide{1} << 100;
  Wide magnitude = 1;
  // Stopping at the limit keeps huge exponents cheap: base 2 leaves after 100 steps whatever b is.
  // The sign is applied afterwards, so (-2)^7 in int8 is -128 while 2^7 = 128 saturates to 127.
  for (Wide k = 0; k < b && magnitude < limit; ++k) magnitude = product(magnitude, a < 0 ? -a : a);
  return saturate(c, (a < 0 && b % 2 != 0) ? -magnitude : magnitude);
}

// The rules of the library for each operation, exactly.
Wide expected(const std::string& op, const IntClass& c, Wide a, Wide b) {
  if (op == "plus") return saturate(c, a + b);
  if (op == "minus") return saturate(c, a - b);
  if (op == "times") return saturate(c, product(a, b));
  if (op == "rdivide") {
    // Division by zero goes to the bound on the side of a, and 0 / 0 gives 0.
    if (b == 0) return a == 0 ? 0 : (a > 0 ? c.hi() : c.lo());
    return saturate(c, roundedQuotient(a, b));
  }
  if (op == "mod") {
    if (b == 0) return a;
    const Wide r = a % b;
    // The result takes the sign of the divisor: for -7 and 3 the remainder -1 becomes 2, for 7 and
    // -3 the remainder 1 becomes -2. The rem branch below keeps the sign of a instead.
    return r != 0 && ((r < 0) != (b < 0)) ? r + b : r;
  }
  if (op == "rem") return b == 0 ? 0 : a % b;
  if (op == "power") return power(c, a, b);
  if (op == "max") return std::max(a, b);
  if (op == "min") return std::min(a, b);
  // Saturation matters at the lower bound, where -(-128) = 128 becomes 127 in int8, and for
  // unsigned classes, where each negated positive value becomes 0.
  if (op == "uminus") return saturate(c, -a);
  if (op == "abs") return saturate(c, a < 0 ? -a : a);
  // Any name not matched above ends here, so a new operation needs its own branch or it is judged
  // by the rule of sign.
  return a > 0 ? 1 : (a < 0 ? -1 : 0);  // sign
}

void store(unsigned char* at, const IntClass& c, Wide v) {
  // The conversion is modulo 2^64, which yields the two's complement pattern: -1 becomes all ones,
  // and its low byte is the int8 -1.
  const auto bits = static_cast<std::uint64_t>(v);
  std::memcpy(at, &bits, static_cast<std::size_t>(c.bytes));  // little endian: the low bytes
}

Wide load(const unsigned char* at, const IntClass& c) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, at, static_cast<std::size_t>(c.bytes));
  Wide v = bits;
  // The bytes were read as unsigned, so a set top bit means the value is 2^bits too large: 0x80 in
  // int8 is 128 - 256 = -128.
  if (c.sign && (bits >> (8 * c.bytes - 1) & 1U) != 0) v -= Wide{1} << (8 * c.bytes);
  return v;
}

std::string text(Wide v) {
  const bool negative = v < 0;
  UWide m = static_cast<UWide>(negative ? -v : v);
  std::string digits;
  // The body runs at least once, so zero prints as "0".
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  return (negative ? "-" : "") + digits;
}

// These names are passed to Operation and also select the branch in expected(), so both have to
// know them.
const char* const kBinary[] = {"plus", "minus", "times", "rdivide", "mod",
                               "rem",  "power", "max",   "min"};
const char* const kUnary[] = {"uminus", "abs", "sign"};

// One kernel: an operation on a class (or a conversion to `c` from `from`).
struct Kernel {
  std::string op;
  // Points into kClasses, which outlives the kernels.
  const IntClass* c;
  const IntClass* from = nullptr;  // a conversion from this class, or from double when null
  gk::KernelSource source;
};

// Generates and compiles all kernels once for the whole suite; both tests then share the loaded
// library through the static members.
class IntegerClasses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kernels_ = new std::vector<Kernel>();
    for (const IntClass& c : kClasses) {
      for (const char* op : kBinary) {
        auto a = Data::build(c.id, hvReal, true), b = Data::build(c.id, hvReal, true);
        auto y = Closure::build(Operation(op, c.id, hvReal), std::vector<Input>{a, b}, c.id, hvReal,
                                true);
        kernels_->push_back({op, &c, nullptr, gk::writeKernel(SimpleFunction(y), gk::Target::cpp)});
      }
      for (const char* op : kUnary) {
        auto a = Data::build(c.id, hvReal, true);
        auto y = Closure::build(Operation(op, c.id, hvReal), Input(a), c.id, hvReal, true);
        kernels_->push_back({op, &c, nullptr, gk::writeKernel(SimpleFunction(y), gk::Target::cpp)});
      }
      // A null source stands for double. The cast gives the braced list a single element type,
      // which a bare nullptr beside pointers would prevent. Each class also gets the conversion
      // from itself.
      for (const IntClass* from :
           {static_cast<const IntClass*>(nullptr), &kClasses[0], &kClasses[1], &kClasses[2],
            &kClasses[3], &kClasses[4], &kClasses[5], &kClasses[6], &kClasses[7]}) {
        const hvClassID source = from == nullptr ? hvDouble : from->id;
        auto a = Data::build(source, hvReal, true);
        auto y = Closure::build(Operation("cast", source, hvReal), Input(a), c.id, hvReal, true);
        kernels_->push_back(
            {"cast", &c, from, gk::writeKernel(SimpleFunction(y), gk::Target::cpp)});
      }
    }
    std::string unit;
    // All kernels go into one translation unit, so the compiler runs once and entry() finds each
    // function by its name.
    for (const Kernel& k : *kernels_) unit += k.source.text;
    scratch_ = new kerneltest::Scratch();
    scratch_->write("integers.cpp", unit);
    const auto result = kerneltest::compileShared(
        *scratch_, "integers.cpp", gk::HostCompiler().flags(gk::KernelSource{}), "integers.so");
    // A failed compile is kept as text instead of being reported here; each test asserts that it
    // is empty before it calls a kernel.
    failure_ = new std::string(result.exitCode == 0 ? "" : result.output.substr(0, 20000));
    if (result.exitCode == 0) object_ = new kerneltest::SharedObject(scratch_->path("integers.so"));
  }
  static void TearDownTestSuite() {
    // The library goes before the scratch it was loaded from. After a failed compile object_ is
    // still null, which delete accepts.
    delete object_;
    delete scratch_;
    delete failure_;
    delete kernels_;
  }

  // Needs object_ to be loaded, hence the check of failure_ at the start of each test.
  static gk::HostKernelEntry entry(const Kernel& k) {
    return reinterpret_cast<gk::HostKernelEntry>(object_->symbol(k.source.name));
  }

  static std::vector<Kernel>* kernels_;
  static kerneltest::Scratch* scratch_;
  static kerneltest::SharedObject* object_;
  static std::string* failure_;
};
std::vector<Kernel>* IntegerClasses::kernels_ = nullptr;
kerneltest::Scratch* IntegerClasses::scratch_ = nullptr;
kerneltest::SharedObject* IntegerClasses::object_ = nullptr;
std::string* IntegerClasses::failure_ = nullptr;

TEST_F(IntegerClasses, OperationsOfEveryPairGiveTheRules) {
  // ASSERT leaves the test at once, before entry() could use a null object_.
  ASSERT_EQ("", *failure_);
  for (const Kernel& k : *kernels_) {
    if (k.op == "cast") continue;
    const IntClass& c = *k.c;
    const std::vector<Wide> values = valuesOf(c);
    const bool unary = std::find(std::begin(kUnary), std::end(kUnary), k.op) != std::end(kUnary);
    std::vector<Wide> as, bs;
    for (const Wide a : values) {
      // A unary operation gets a single dummy b of 0, so each a is tried once.
      for (const Wide b : unary ? std::vector<Wide>{0} : values) {
        as.push_back(a);
        bs.push_back(b);
      }
    }
    const std::size_t n = as.size(), size = static_cast<std::size_t>(c.bytes);
    // Raw bytes let one piece of code serve every width; element i starts at i * size.
    std::vector<unsigned char> x(n * size), y(n * size), z(n * size);
    for (std::size_t i = 0; i < n; ++i) {
      store(&x[i * size], c, as[i]);
      store(&y[i * size], c, bs[i]);
    }
    void* outputs[] = {z.data()};
    const void* inputs[] = {x.data(), y.data()};
    // A single call covers all pairs, giving the vectorised loop a long run of elements.
    entry(k)(0, n, outputs, inputs);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide want = expected(k.op, c, as[i], bs[i]), got = load(&z[i * size], c);
      // The increment happens only on a mismatch, so every wrong element is counted while only the
      // first three are printed.
      if (got != want && ++wrong <= 3) {
        ADD_FAILURE() << k.op << " of class " << static_cast<int>(c.id) << " (" << text(as[i])
                      << (unary ? "" : ", " + text(bs[i])) << "): expected " << text(want)
                      << ", got " << text(got);
      }
    }
    EXPECT_EQ(0U, wrong) << k.op << " of class " << static_cast<int>(c.id) << ", " << n
                         << " elements";
  }
}

TEST_F(IntegerClasses, ConversionsRoundAndSaturate) {
  ASSERT_EQ("", *failure_);
  // 0.49999999999999994 is the largest double below a half: adding 0.5 and truncating would give
  // 1, where the right result is 0.
  std::vector<double> doubles = {std::nan(""), HUGE_VAL, -HUGE_VAL, 0.0,  -0.0, 0.49999999999999994,
                                 0.5,          -0.5,     1.5,       -1.5, 2.5,  -2.5};
  for (const IntClass& c : kClasses) {
    for (const Wide edge : {c.lo(), c.hi()}) {
      // The conversion may round: the int64 upper bound 2^63 - 1 becomes 2^63, already outside the
      // class, and its lower neighbour is the largest double inside.
      const auto d = static_cast<double>(edge);
      for (const double near : {std::nextafter(d, -HUGE_VAL), d, std::nextafter(d, HUGE_VAL),
                                d + 0.5, d - 0.5, d + 1, d - 1}) {
        doubles.push_back(near);
      }
    }
  }
  std::mt19937_64 random(5);
  std::uniform_real_distribution<double> spread(-40, 40);
  // Magnitudes spread evenly in exponent from 2^-40 to 2^40, with the sign of a second draw, so
  // fractions and values beyond the narrower classes both occur.
  for (int k = 0; k < 2000; ++k)
    doubles.push_back(std::copysign(std::exp2(spread(random)), spread(random)));
  for (const Kernel& k : *kernels_) {
    if (k.op != "cast") continue;
    const IntClass& c = *k.c;
    const std::size_t size = static_cast<std::size_t>(c.bytes);
    std::vector<Wide> want;
    std::vector<unsigned char> x;
    std::size_t n = 0;
    if (k.from == nullptr) {
      n = doubles.size();
      x.resize(n * sizeof(double));
      std::memcpy(x.data(), doubles.data(), x.size());
      for (const double d : doubles) {
        if (std::isnan(d)) {
          want.push_back(0);
        } else {
          const long double r = std::round(static_cast<long double>(d));
          // The bounds are compared before the conversion to Wide, because converting an infinity
          // to an integer is undefined. For uint8, 255.5 rounds to 256 and gives 255, and -0.5
          // rounds to -1 and gives 0.
          want.push_back(r >= static_cast<long double>(c.hi())   ? c.hi()
                         : r <= static_cast<long double>(c.lo()) ? c.lo()
                                                                 : static_cast<Wide>(r));
        }
      }
    } else {
      const std::vector<Wide> values = valuesOf(*k.from);
      n = values.size();
      const std::size_t fromSize = static_cast<std::size_t>(k.from->bytes);
      x.resize(n * fromSize);
      for (std::size_t i = 0; i < n; ++i) {
        store(&x[i * fromSize], *k.from, values[i]);
        // Between integer classes only saturation applies: 300 from int16 becomes 255 in uint8.
        want.push_back(saturate(c, values[i]));
      }
    }
    // The output has the width of the target class, while x was laid out in the width of the
    // source.
    std::vector<unsigned char> z(n * size);
    void* outputs[] = {z.data()};
    const void* inputs[] = {x.data()};
    entry(k)(0, n, outputs, inputs);
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const Wide got = load(&z[i * size], c);
      if (got != want[i] && ++wrong <= 3) {
        ADD_FAILURE() << "cast to class " << static_cast<int>(c.id) << " from "
                      << (k.from == nullptr
                              ? "double " + std::to_string(doubles[i])
                              : "class " + std::to_string(static_cast<int>(k.from->id)))
                      << ": expected " << text(want[i]) << ", got " << text(got);
      }
    }
    EXPECT_EQ(0U, wrong) << "cast to class " << static_cast<int>(c.id);
  }
}

}  // namespace
