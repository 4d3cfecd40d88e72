// The OpenCL element library run on the device against values written from its rules: integer
// classes round exact results half away from zero and saturate, floating point follows IEEE,
// conversions round and saturate, NaN gives 0, logical results are 0 or 1.
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "opencl_test_support.hpp"

namespace {

using element_values::Number;
using gpucompiler::hvClassID;
using gpucompiler::hvComplexity;
using opencl_cases::Case;

// Tables of hand-derived cases check the element library's operations and conversions on the
// OpenCL device. A row is built by `op`, which derives the result's class from the input's through
// `resultOf`, or by `cast`, which takes both classes from the caller. Both pack this pair of
// element class and complexity, with the inputs, the expected value and a tolerance, into a
// `Case`. Each test first makes sure there is a device, then builds its table and hands it to
// `runTable`. The tests share only constants, so they can run alone or in any order.
struct Class {
  hvClassID id;
  // Kept beside the element class because the two together decide a result: `abs` of a complex
  // double is a real double, while `plus` of the same input stays complex.
  hvComplexity complexity;
};
// Serves both as an input class and as the result class of every operation that `isLogicalResult`
// names, whatever the class of its inputs.
constexpr Class kLogical{gpucompiler::hvLogical, gpucompiler::hvReal};
constexpr Class kDouble{gpucompiler::hvDouble, gpucompiler::hvReal};
constexpr Class kSingle{gpucompiler::hvSingle, gpucompiler::hvReal};
// Only double and single have a complex form in these tables; the logical and integer classes
// appear as real ones.
constexpr Class kComplexDouble{gpucompiler::hvDouble, gpucompiler::hvComplex};
constexpr Class kComplexSingle{gpucompiler::hvSingle, gpucompiler::hvComplex};
constexpr Class kInt8{gpucompiler::hvInt8, gpucompiler::hvReal};
constexpr Class kUInt8{gpucompiler::hvUInt8, gpucompiler::hvReal};
constexpr Class kInt16{gpucompiler::hvInt16, gpucompiler::hvReal};
constexpr Class kUInt16{gpucompiler::hvUInt16, gpucompiler::hvReal};
constexpr Class kInt32{gpucompiler::hvInt32, gpucompiler::hvReal};
constexpr Class kUInt32{gpucompiler::hvUInt32, gpucompiler::hvReal};
constexpr Class kInt64{gpucompiler::hvInt64, gpucompiler::hvReal};
constexpr Class kUInt64{gpucompiler::hvUInt64, gpucompiler::hvReal};

// NaN compares unequal to everything, itself included, so a row that expects it can't be checked
// with a plain ==. It is also an input: a cast to an integer class turns it into 0, a cast to
// logical into 1.
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
// Stands for results such as 1 / 0 and for a double too large for single, such as 1e300. As the
// input of a cast to an integer class it gives that class's end: 127 or -128 for int8.
constexpr long double kInf = std::numeric_limits<long double>::infinity();
// Written with more digits than a double holds, so that where long double is the wider type,
// expected angles such as kPi / 4 are formed in it and not from an already rounded double.
constexpr long double kPi = 3.141592653589793238462643383279502884L;

// Looks the name up in a fixed list by exact, case-sensitive comparison. A predicate added to the
// tables has to be added here too: otherwise `resultOf` falls through to its last line and
// describes the result as having the input's class, for example double in place of logical.
bool isLogicalResult(const std::string& op) {
  for (const char* name : {"eq", "ne", "lt", "le", "gt", "ge", "and", "or", "xor", "not", "isnan",
                           "isinf", "isfinite"}) {
    if (op == name) return true;
  }
  return false;
}

// The class of an operation's result, by the library's rules.
Class resultOf(const std::string& op, Class in, std::size_t arity) {
  // Has to come before the complexity is looked at: `eq` of two complex doubles is one real
  // logical value, not a complex one.
  if (isLogicalResult(op)) return kLogical;
  const bool complex = in.complexity != gpucompiler::hvReal;
  // These four reduce a complex value to one real number of the same precision: `abs` of 3 + 4i in
  // complex single is 5 in real single. A real input needs no case of its own, since the final
  // return already gives a real class.
  if (complex && (op == "abs" || op == "real" || op == "imag" || op == "angle")) {
    return {in.id, gpucompiler::hvReal};
  }
  // The number of inputs decides here. One real input gives a complex value with a zero imaginary
  // part (3 becomes 3 + 0i), and two real inputs give the real and the imaginary part (3 and -4
  // become 3 - 4i). One complex input gives a real result, its real part: 1 + 2i becomes 1.
  if (op == "complex") {
    return {in.id, complex && arity == 1 ? gpucompiler::hvReal : gpucompiler::hvComplex};
  }
  // All other operations keep class and complexity. This is why int8 100 + 100 is expected as 127
  // and not as 200 in a wider class, and why `sqrt` of a complex double is complex even where its
  // imaginary part is 0.
  return in;
}

// Builds the row for an operation on inputs of one common class. In `inputs` the outer braces list
// the arguments and the inner ones the components of one argument: {{3}, {-4}} is two real
// arguments, {{3, -4}} is one complex argument. `ulps` stays 0 for results that must be exact and
// is raised for those of a math function or another rounded computation.
Case op(const std::string& name, Class in, std::vector<Number> inputs, Number expected,
        int ulps = 0) {
  // The arity is read before `inputs` is moved from in the next statement; after the move the size
  // could no longer be relied on.
  const Class out = resultOf(name, in, inputs.size());
  return {name, in.id, in.complexity, std::move(inputs), out.id, out.complexity, expected, ulps};
}

// Takes the target class from the caller, since the name "cast" says nothing about it and
// `resultOf` would return the source class. There is one input, and the tolerance is fixed at 0:
// even a conversion that rounds has exactly one right result.
Case cast(Class from, Class to, Number value, Number expected) {
  return {"cast", from.id, from.complexity, {value}, to.id, to.complexity, expected, 0};
}

// 2^63 - 1 needs 63 significant bits, so it is exact only where long double has a wider
// significand than double, as the 64 bits of the x87 format. In a double it would round up to
// 2^63, which is outside int64.
constexpr long double kInt64Max = 9223372036854775807.0L;
// Its magnitude is one more than the maximum, so `uminus`, `abs` and a division by -1 all overflow
// on this value and are expected to give kInt64Max.
constexpr long double kInt64Min = -9223372036854775808.0L;
// 2^64 - 1 takes all 64 bits of an x87 significand; a narrower long double would round it to 2^64.
constexpr long double kUInt64Max = 18446744073709551615.0L;

// Many rows come in pairs on the two sides of a limit. In int8, -16 * 8 is exactly -128 and fits,
// while 16 * 8 = 128 is cut to 127. In uint16, 255 * 257 is exactly 65535, while 256 * 256 = 65536
// saturates. In int64, 3037000499 squared still fits and 3037000500 squared does not; likewise
// 3^39 fits and 3^40 does not.
TEST(OpenClElementLibrary, IntegerClassesRoundHalvesAwayAndSaturate) {
  // Has to stand directly in the test body, before any kernel is run: GTEST_SKIP returns from the
  // function that contains it, so the table is not even built on a machine without a device.
  GPUCOMPILER_REQUIRE_OPENCL();
  // Division rounds the exact quotient: -7 / 2 = -3.5 gives -4, and -128 / -3 = 42.67 gives 43.
  // Negative powers follow the same path: 2^-1 = 0.5 gives 1, 2^-2 = 0.25 gives 0, and 0^-1
  // saturates to 127. `mod` takes the divisor's sign and `rem` the dividend's, so -7 and 3 give 2
  // and -1; with a zero divisor `mod` returns the dividend and `rem` returns 0.
  const std::vector<Case> table = {
      // int8: exact results, rounded, then saturated to [-128, 127]
      op("plus", kInt8, {{100}, {100}}, {127}),
      op("plus", kInt8, {{-100}, {-100}}, {-128}),
      op("plus", kInt8, {{5}, {-3}}, {2}),
      op("minus", kInt8, {{100}, {-100}}, {127}),
      op("minus", kInt8, {{-100}, {100}}, {-128}),
      op("times", kInt8, {{16}, {8}}, {127}),
      op("times", kInt8, {{-16}, {8}}, {-128}),
      op("times", kInt8, {{-16}, {9}}, {-128}),
      op("times", kInt8, {{7}, {-3}}, {-21}),
      op("rdivide", kInt8, {{-7}, {2}}, {-4}),
      op("rdivide", kInt8, {{7}, {2}}, {4}),
      op("rdivide", kInt8, {{5}, {3}}, {2}),
      op("rdivide", kInt8, {{4}, {3}}, {1}),
      op("rdivide", kInt8, {{1}, {-2}}, {-1}),
      op("rdivide", kInt8, {{-1}, {3}}, {0}),
      op("rdivide", kInt8, {{7}, {0}}, {127}),
      op("rdivide", kInt8, {{-7}, {0}}, {-128}),
      op("rdivide", kInt8, {{0}, {0}}, {0}),
      op("rdivide", kInt8, {{-128}, {-1}}, {127}),
      op("rdivide", kInt8, {{-128}, {1}}, {-128}),
      op("rdivide", kInt8, {{-128}, {-3}}, {43}),
      op("ldivide", kInt8, {{2}, {7}}, {4}),
      op("ldivide", kInt8, {{0}, {-7}}, {-128}),
      op("power", kInt8, {{2}, {7}}, {127}),
      op("power", kInt8, {{-2}, {7}}, {-128}),
      op("power", kInt8, {{-2}, {8}}, {127}),
      op("power", kInt8, {{3}, {4}}, {81}),
      op("power", kInt8, {{-3}, {3}}, {-27}),
      op("power", kInt8, {{2}, {-1}}, {1}),
      op("power", kInt8, {{-2}, {-1}}, {-1}),
      op("power", kInt8, {{2}, {-2}}, {0}),
      op("power", kInt8, {{3}, {-1}}, {0}),
      op("power", kInt8, {{0}, {-1}}, {127}),
      op("power", kInt8, {{-1}, {-3}}, {-1}),
      op("power", kInt8, {{-1}, {-4}}, {1}),
      op("power", kInt8, {{0}, {0}}, {1}),
      op("power", kInt8, {{1}, {-5}}, {1}),
      op("mod", kInt8, {{-7}, {3}}, {2}),
      op("mod", kInt8, {{7}, {-3}}, {-2}),
      op("mod", kInt8, {{7}, {0}}, {7}),
      op("mod", kInt8, {{-128}, {-1}}, {0}),
      op("mod", kInt8, {{6}, {3}}, {0}),
      op("rem", kInt8, {{-7}, {3}}, {-1}),
      op("rem", kInt8, {{7}, {-3}}, {1}),
      op("rem", kInt8, {{7}, {0}}, {0}),
      op("rem", kInt8, {{-128}, {-1}}, {0}),
      op("max", kInt8, {{-5}, {3}}, {3}),
      op("min", kInt8, {{-5}, {3}}, {-5}),
      op("uminus", kInt8, {{-128}}, {127}),
      op("uminus", kInt8, {{5}}, {-5}),
      op("uplus", kInt8, {{-5}}, {-5}),
      op("abs", kInt8, {{-128}}, {127}),
      op("abs", kInt8, {{-5}}, {5}),
      op("sign", kInt8, {{-7}}, {-1}),
      op("sign", kInt8, {{0}}, {0}),
      op("sign", kInt8, {{9}}, {1}),
      op("fix", kInt8, {{-7}}, {-7}),
      op("floor", kInt8, {{-7}}, {-7}),
      op("real", kInt8, {{-7}}, {-7}),
      op("imag", kInt8, {{-7}}, {0}),
      op("conj", kInt8, {{-7}}, {-7}),
      op("eq", kInt8, {{3}, {3}}, {1}),
      op("ne", kInt8, {{3}, {3}}, {0}),
      op("lt", kInt8, {{-1}, {0}}, {1}),
      op("ge", kInt8, {{-1}, {0}}, {0}),
      op("and", kInt8, {{0}, {5}}, {0}),
      op("or", kInt8, {{0}, {5}}, {1}),
      op("xor", kInt8, {{3}, {5}}, {0}),
      op("not", kInt8, {{0}}, {1}),
      op("isnan", kInt8, {{5}}, {0}),
      op("isinf", kInt8, {{5}}, {0}),
      op("isfinite", kInt8, {{5}}, {1}),
      // uint8
      op("plus", kUInt8, {{200}, {100}}, {255}),
      op("minus", kUInt8, {{5}, {10}}, {0}),
      op("times", kUInt8, {{16}, {16}}, {255}),
      op("rdivide", kUInt8, {{7}, {2}}, {4}),
      op("rdivide", kUInt8, {{1}, {2}}, {1}),
      op("rdivide", kUInt8, {{1}, {3}}, {0}),
      op("rdivide", kUInt8, {{255}, {2}}, {128}),
      op("rdivide", kUInt8, {{5}, {0}}, {255}),
      op("rdivide", kUInt8, {{0}, {0}}, {0}),
      op("power", kUInt8, {{2}, {8}}, {255}),
      op("power", kUInt8, {{3}, {5}}, {243}),
      op("uminus", kUInt8, {{5}}, {0}),
      op("mod", kUInt8, {{7}, {0}}, {7}),
      op("mod", kUInt8, {{7}, {3}}, {1}),
      op("rem", kUInt8, {{7}, {0}}, {0}),
      op("abs", kUInt8, {{200}}, {200}),
      op("sign", kUInt8, {{0}}, {0}),
      op("sign", kUInt8, {{7}}, {1}),
      // int16, uint16
      op("times", kInt16, {{300}, {300}}, {32767}),
      op("times", kInt16, {{-300}, {300}}, {-32768}),
      op("rdivide", kInt16, {{-32768}, {-1}}, {32767}),
      op("plus", kInt16, {{32767}, {1}}, {32767}),
      op("times", kUInt16, {{300}, {300}}, {65535}),
      op("times", kUInt16, {{255}, {257}}, {65535}),
      op("times", kUInt16, {{256}, {256}}, {65535}),
      // int32: 7 / 0 is the class maximum, 0 / 0 is 0
      op("rdivide", kInt32, {{7}, {0}}, {2147483647}),
      op("rdivide", kInt32, {{-7}, {0}}, {-2147483648.0L}),
      op("rdivide", kInt32, {{0}, {0}}, {0}),
      op("rdivide", kInt32, {{-2147483648.0L}, {-1}}, {2147483647}),
      op("rdivide", kInt32, {{2147483647}, {2}}, {1073741824}),
      op("rdivide", kInt32, {{-2147483647}, {2}}, {-1073741824}),
      op("times", kInt32, {{65536}, {32768}}, {2147483647}),
      op("times", kInt32, {{-65536}, {32768}}, {-2147483648.0L}),
      op("power", kInt32, {{2}, {31}}, {2147483647}),
      op("power", kInt32, {{-2}, {31}}, {-2147483648.0L}),
      op("power", kInt32, {{-2}, {30}}, {1073741824}),
      op("uminus", kInt32, {{-2147483648.0L}}, {2147483647}),
      op("times", kUInt32, {{65536}, {65536}}, {4294967295.0L}),
      op("rdivide", kUInt32, {{4294967295.0L}, {2}}, {2147483648.0L}),
      op("minus", kUInt32, {{0}, {1}}, {0}),
      // int64, uint64: exact in 64 bits, no detour through double
      op("times", kInt64, {{4294967296.0L}, {2147483648.0L}}, {kInt64Max}),
      op("times", kInt64, {{-4294967296.0L}, {2147483648.0L}}, {kInt64Min}),
      op("times", kInt64, {{3037000500.0L}, {3037000500.0L}}, {kInt64Max}),
      op("times", kInt64, {{3037000499.0L}, {3037000499.0L}}, {9223372030926249001.0L}),
      op("times", kInt64, {{-3037000499.0L}, {3037000499.0L}}, {-9223372030926249001.0L}),
      op("rdivide", kInt64, {{kInt64Max}, {2}}, {4611686018427387904.0L}),
      op("rdivide", kInt64, {{kInt64Max}, {-3}}, {-3074457345618258602.0L}),
      op("rdivide", kInt64, {{kInt64Min}, {-1}}, {kInt64Max}),
      op("rdivide", kInt64, {{kInt64Min}, {0}}, {kInt64Min}),
      op("plus", kInt64, {{kInt64Max}, {1}}, {kInt64Max}),
      op("minus", kInt64, {{kInt64Min}, {1}}, {kInt64Min}),
      op("power", kInt64, {{3}, {39}}, {4052555153018976267.0L}),
      op("power", kInt64, {{-3}, {39}}, {-4052555153018976267.0L}),
      op("power", kInt64, {{3}, {40}}, {kInt64Max}),
      op("power", kInt64, {{-3}, {41}}, {kInt64Min}),
      op("mod", kInt64, {{kInt64Min}, {-1}}, {0}),
      op("mod", kInt64, {{kInt64Min}, {kInt64Max}}, {kInt64Max - 1}),
      op("uminus", kInt64, {{kInt64Min}}, {kInt64Max}),
      op("abs", kInt64, {{kInt64Min}}, {kInt64Max}),
      op("times", kUInt64, {{4294967296.0L}, {4294967296.0L}}, {kUInt64Max}),
      op("times", kUInt64, {{4294967296.0L}, {4294967295.0L}}, {18446744069414584320.0L}),
      op("plus", kUInt64, {{kUInt64Max}, {1}}, {kUInt64Max}),
      op("minus", kUInt64, {{1}, {2}}, {0}),
      op("rdivide", kUInt64, {{kUInt64Max}, {2}}, {9223372036854775808.0L}),
      op("rdivide", kUInt64, {{1}, {0}}, {kUInt64Max}),
      op("power", kUInt64, {{2}, {64}}, {kUInt64Max}),
      op("power", kUInt64, {{2}, {63}}, {9223372036854775808.0L}),
  };
  // Each row carries its own input class, result class and tolerance, so rows of all integer
  // classes can share one table.
  opencl_test::runTable(table);
}

// Tolerances follow the kind of operation. Arithmetic, `sqrt` and the rounding functions have
// none, in single as well as double, so an approximate single-precision division would fail.
// Functions such as `exp` and `sin` get 4 units in the last place against a long double reference,
// and `angle` of -1 gets 1.
TEST(OpenClElementLibrary, FloatingPointFollowsIeee) {
  GPUCOMPILER_REQUIRE_OPENCL();
  // Typed variables make the host compute the expected sums in the precision under test: tenth +
  // fifth is 0.30000000000000004 in double. Long double literals would give a different sum.
  const double tenth = 0.1;
  const double fifth = 0.2;
  // 0.1F is not the double 0.1 rounded for display but another value, about 0.10000000149, so the
  // single rows need operands and sums of their own.
  const float tenthF = 0.1F;
  const float fifthF = 0.2F;
  // The input 0.49999999999999994 is the largest double below 0.5. Adding 0.5 to it rounds to 1.0,
  // so a `round` written as floor(x + 0.5) would give 1 where 0 is expected. For `mod`, -5.5 and 2
  // give -5.5 + 6 = 0.5, while `rem` keeps the dividend's sign and gives -1.5.
  const std::vector<Case> table = {
      op("plus", kDouble, {{tenth}, {fifth}}, {tenth + fifth}),
      op("minus", kDouble, {{tenth}, {fifth}}, {tenth - fifth}),
      op("times", kDouble, {{tenth}, {3}}, {tenth * 3}),
      op("rdivide", kDouble, {{1}, {3}}, {1.0 / 3.0}),
      op("rdivide", kDouble, {{1}, {0}}, {kInf}),
      op("rdivide", kDouble, {{-1}, {0}}, {-kInf}),
      op("rdivide", kDouble, {{0}, {0}}, {kNaN}),
      op("ldivide", kDouble, {{3}, {1}}, {1.0 / 3.0}),
      op("power", kDouble, {{2}, {10}}, {1024}),
      op("power", kDouble, {{2}, {0.5}}, {std::sqrt(2.0L)}, 4),
      op("power", kDouble, {{-8}, {1.0 / 3.0}}, {kNaN}),
      op("power", kDouble, {{0}, {-1}}, {kInf}),
      op("power", kDouble, {{kNaN}, {0}}, {1}),
      // mod has the sign of the divisor and mod(x, 0) is x; rem(x, 0) is NaN
      op("mod", kDouble, {{5.5}, {2}}, {1.5}),
      op("mod", kDouble, {{-5.5}, {2}}, {0.5}),
      op("mod", kDouble, {{5.5}, {-2}}, {-0.5}),
      op("mod", kDouble, {{5}, {0}}, {5}),
      op("rem", kDouble, {{-5.5}, {2}}, {-1.5}),
      op("rem", kDouble, {{5.5}, {-2}}, {1.5}),
      op("rem", kDouble, {{5}, {0}}, {kNaN}),
      // max and min ignore a NaN beside a number
      op("max", kDouble, {{kNaN}, {3}}, {3}),
      op("max", kDouble, {{3}, {kNaN}}, {3}),
      op("max", kDouble, {{-1}, {2}}, {2}),
      op("max", kDouble, {{kNaN}, {kNaN}}, {kNaN}),
      op("min", kDouble, {{kNaN}, {-1}}, {-1}),
      op("min", kDouble, {{-1}, {kNaN}}, {-1}),
      op("min", kDouble, {{-1}, {2}}, {-1}),
      op("atan2", kDouble, {{1}, {1}}, {kPi / 4}, 4),
      op("hypot", kDouble, {{3}, {4}}, {5}),
      op("uminus", kDouble, {{2}}, {-2}),
      op("abs", kDouble, {{-2}}, {2}),
      op("sign", kDouble, {{-3}}, {-1}),
      op("sign", kDouble, {{0.5}}, {1}),
      op("sign", kDouble, {{0}}, {0}),
      op("sign", kDouble, {{kNaN}}, {kNaN}),
      op("sqrt", kDouble, {{4}}, {2}),
      op("sqrt", kDouble, {{2}}, {std::sqrt(2.0)}),
      op("sqrt", kDouble, {{-1}}, {kNaN}),
      op("exp", kDouble, {{0}}, {1}),
      op("exp", kDouble, {{1}}, {std::exp(1.0L)}, 4),
      op("log", kDouble, {{0}}, {-kInf}),
      op("log", kDouble, {{-1}}, {kNaN}),
      op("log", kDouble, {{10}}, {std::log(10.0L)}, 4),
      op("log2", kDouble, {{8}}, {3}, 4),
      op("log10", kDouble, {{1000}}, {3}, 4),
      op("sin", kDouble, {{0.5}}, {std::sin(0.5L)}, 4),
      op("cos", kDouble, {{0.5}}, {std::cos(0.5L)}, 4),
      op("tan", kDouble, {{0.5}}, {std::tan(0.5L)}, 4),
      op("asin", kDouble, {{0.5}}, {std::asin(0.5L)}, 4),
      op("acos", kDouble, {{0.5}}, {std::acos(0.5L)}, 4),
      op("atan", kDouble, {{0.5}}, {std::atan(0.5L)}, 4),
      op("sinh", kDouble, {{0.5}}, {std::sinh(0.5L)}, 4),
      op("cosh", kDouble, {{0.5}}, {std::cosh(0.5L)}, 4),
      op("tanh", kDouble, {{0.5}}, {std::tanh(0.5L)}, 4),
      // round halves away from zero, fix towards zero
      op("round", kDouble, {{2.5}}, {3}),
      op("round", kDouble, {{-2.5}}, {-3}),
      op("round", kDouble, {{0.49999999999999994}}, {0}),
      op("fix", kDouble, {{-2.7}}, {-2}),
      op("floor", kDouble, {{-2.5}}, {-3}),
      op("ceil", kDouble, {{-2.5}}, {-2}),
      op("real", kDouble, {{-2.5}}, {-2.5}),
      op("imag", kDouble, {{-2.5}}, {0}),
      op("conj", kDouble, {{-2.5}}, {-2.5}),
      op("angle", kDouble, {{-1}}, {kPi}, 1),
      op("angle", kDouble, {{2}}, {0}),
      // comparisons and logical operations give 0 or 1; NaN is a true value
      op("eq", kDouble, {{kNaN}, {kNaN}}, {0}),
      op("ne", kDouble, {{kNaN}, {kNaN}}, {1}),
      op("lt", kDouble, {{1}, {2}}, {1}),
      op("le", kDouble, {{2}, {2}}, {1}),
      op("gt", kDouble, {{1}, {2}}, {0}),
      op("ge", kDouble, {{kNaN}, {1}}, {0}),
      op("and", kDouble, {{kNaN}, {1}}, {1}),
      op("and", kDouble, {{0}, {1}}, {0}),
      op("or", kDouble, {{0}, {0}}, {0}),
      op("xor", kDouble, {{0}, {2}}, {1}),
      op("not", kDouble, {{kNaN}}, {0}),
      op("not", kDouble, {{0}}, {1}),
      op("isnan", kDouble, {{kNaN}}, {1}),
      op("isinf", kDouble, {{-kInf}}, {1}),
      op("isfinite", kDouble, {{kInf}}, {0}),
      op("isfinite", kDouble, {{1}}, {1}),
      op("complex", kDouble, {{3}}, {3, 0}),
      op("complex", kDouble, {{3}, {-4}}, {3, -4}),
      // single: the same rules in single precision
      op("plus", kSingle, {{tenthF}, {fifthF}}, {tenthF + fifthF}),
      op("rdivide", kSingle, {{1}, {3}}, {1.0F / 3.0F}),
      op("sqrt", kSingle, {{2}}, {std::sqrt(2.0F)}),
      op("mod", kSingle, {{-5.5F}, {2}}, {0.5F}),
      op("max", kSingle, {{kNaN}, {3}}, {3}),
      op("round", kSingle, {{-2.5F}}, {-3}),
      op("exp", kSingle, {{1}}, {std::exp(1.0L)}, 4),
      op("complex", kSingle, {{3}, {-4}}, {3, -4}),
      op("isnan", kSingle, {{kNaN}}, {1}),
      // logical
      op("and", kLogical, {{1}, {0}}, {0}),
      op("or", kLogical, {{1}, {0}}, {1}),
      op("xor", kLogical, {{1}, {1}}, {0}),
      op("not", kLogical, {{0}}, {1}),
      op("eq", kLogical, {{1}, {1}}, {1}),
      op("lt", kLogical, {{0}, {1}}, {1}),
  };
  opencl_test::runTable(table);
}

TEST(OpenClElementLibrary, ComplexValuesAreTwoComponentsRealFirst) {
  GPUCOMPILER_REQUIRE_OPENCL();
  // `lt` compares real parts only: 1 + 5i < 2 is true, though its modulus is the larger. `eq`
  // needs both parts equal, and one differing part is enough for `ne`. `isnan` and `isinf` are
  // true if either part is, `isfinite` only if both are. A value counts as false only when both
  // parts are 0, so `not` of 0 + 1i is 0. `sign` divides by the modulus, 3 + 4i giving 0.6 + 0.8i,
  // but leaves zero as zero.
  const std::vector<Case> table = {
      op("plus", kComplexDouble, {{1, 2}, {3, 4}}, {4, 6}),
      op("minus", kComplexDouble, {{1, 2}, {3, 4}}, {-2, -2}),
      op("times", kComplexDouble, {{1, 2}, {3, 4}}, {-5, 10}),
      op("rdivide", kComplexDouble, {{-5, 10}, {3, 4}}, {1, 2}),
      op("rdivide", kComplexDouble, {{-5, 10}, {4, 3}}, {0.4, 2.2}, 4),
      op("ldivide", kComplexDouble, {{3, 4}, {-5, 10}}, {1, 2}),
      op("uminus", kComplexDouble, {{1, -2}}, {-1, 2}),
      op("abs", kComplexDouble, {{3, 4}}, {5}),
      op("conj", kComplexDouble, {{1, 2}}, {1, -2}),
      op("real", kComplexDouble, {{1, 2}}, {1}),
      op("imag", kComplexDouble, {{1, 2}}, {2}),
      op("angle", kComplexDouble, {{0, 1}}, {kPi / 2}, 1),
      op("complex", kComplexDouble, {{1, 2}}, {1}),
      op("sign", kComplexDouble, {{3, 4}}, {0.6, 0.8}, 1),
      op("sign", kComplexDouble, {{0, 0}}, {0, 0}),
      op("round", kComplexDouble, {{2.5, -2.5}}, {3, -3}),
      op("fix", kComplexDouble, {{2.7, -2.7}}, {2, -2}),
      op("sqrt", kComplexDouble, {{-4, 0}}, {0, 2}),
      op("sqrt", kComplexDouble, {{3, 4}}, {2, 1}),
      op("exp", kComplexDouble, {{1, 0}}, {std::exp(1.0L), 0}, 4),
      op("log", kComplexDouble, {{1, 0}}, {0, 0}),
      op("log", kComplexDouble, {{0, 1}}, {0, kPi / 2}, 4),
      op("power", kComplexDouble, {{2, 0}, {3, 0}}, {8, 0}, 4),
      op("eq", kComplexDouble, {{1, 2}, {1, 2}}, {1}),
      op("eq", kComplexDouble, {{1, 2}, {1, 3}}, {0}),
      op("ne", kComplexDouble, {{1, 2}, {1, 3}}, {1}),
      op("lt", kComplexDouble, {{1, 5}, {2, 0}}, {1}),
      op("isnan", kComplexDouble, {{1, kNaN}}, {1}),
      op("isinf", kComplexDouble, {{kInf, 0}}, {1}),
      op("isfinite", kComplexDouble, {{1, kInf}}, {0}),
      op("not", kComplexDouble, {{0, 0}}, {1}),
      op("not", kComplexDouble, {{0, 1}}, {0}),
      op("and", kComplexDouble, {{0, 1}, {1, 0}}, {1}),
      op("times", kComplexSingle, {{1, 2}, {3, 4}}, {-5, 10}),
      op("abs", kComplexSingle, {{3, 4}}, {5}),
      op("rdivide", kComplexSingle, {{-5, 10}, {3, 4}}, {1, 2}),
  };
  opencl_test::runTable(table);
}

// Rounding comes first and saturation second: 127.5 rounds to 128 and is then cut to 127 in int8,
// and -0.7 rounds to -1 and is then raised to 0 in uint8. Between integer classes a value out of
// range is clamped and not wrapped, so int16 -1 becomes 0 in uint16 and not 65535.
TEST(OpenClElementLibrary, ConversionsRoundAndSaturate) {
  GPUCOMPILER_REQUIRE_OPENCL();
  // Widening this to double keeps the single value exactly, so the expected result is the widened
  // float and not the double 0.1.
  const float tenthF = 0.1F;
  // Integers too long for the target's significand fall on ties that go to the even neighbour:
  // 2^53 + 1 becomes 2^53 in double, and 2^24 + 1 becomes 2^24 in single. A cast from complex to a
  // real numeric class drops the imaginary part, so 2.5 + 9i gives 3 in int8, but a cast to
  // logical looks at both parts, so 0 + 1i gives 1.
  const std::vector<Case> table = {
      cast(kDouble, kInt8, {2.5}, {3}),
      cast(kDouble, kInt8, {-2.5}, {-3}),
      cast(kDouble, kInt8, {127.5}, {127}),
      cast(kDouble, kInt8, {-1000}, {-128}),
      cast(kDouble, kInt8, {kNaN}, {0}),
      cast(kDouble, kInt8, {kInf}, {127}),
      cast(kDouble, kInt8, {-kInf}, {-128}),
      cast(kDouble, kInt8, {0.49999999999999994}, {0}),
      cast(kDouble, kUInt8, {-0.7}, {0}),
      cast(kDouble, kUInt8, {254.5}, {255}),
      cast(kDouble, kUInt8, {255.5}, {255}),
      cast(kDouble, kUInt8, {kNaN}, {0}),
      cast(kDouble, kInt32, {2147483647.5}, {2147483647}),
      cast(kDouble, kInt32, {-2147483648.6}, {-2147483648.0L}),
      cast(kDouble, kInt32, {1e10}, {2147483647}),
      cast(kDouble, kInt64, {9.3e18}, {kInt64Max}),
      cast(kDouble, kInt64, {-9.3e18}, {kInt64Min}),
      cast(kDouble, kInt64, {4611686018427387904.0}, {4611686018427387904.0L}),
      cast(kDouble, kInt64, {kNaN}, {0}),
      cast(kDouble, kUInt64, {1.8e19}, {18000000000000000000.0L}),
      cast(kDouble, kUInt64, {2e19}, {kUInt64Max}),
      cast(kDouble, kSingle, {0.1}, {static_cast<float>(0.1)}),
      cast(kDouble, kSingle, {1e300}, {kInf}),
      cast(kSingle, kDouble, {tenthF}, {static_cast<double>(tenthF)}),
      cast(kSingle, kInt16, {32767.5F}, {32767}),
      cast(kSingle, kInt16, {-40000}, {-32768}),
      // any non-zero value, NaN too, is a true logical
      cast(kDouble, kLogical, {0}, {0}),
      cast(kDouble, kLogical, {-0.0}, {0}),
      cast(kDouble, kLogical, {kNaN}, {1}),
      cast(kDouble, kLogical, {0.5}, {1}),
      cast(kInt8, kLogical, {-3}, {1}),
      cast(kLogical, kDouble, {1}, {1}),
      cast(kLogical, kInt32, {1}, {1}),
      // integer classes saturate
      cast(kInt32, kInt8, {300}, {127}),
      cast(kInt32, kInt8, {-300}, {-128}),
      cast(kInt32, kUInt8, {-5}, {0}),
      cast(kInt16, kUInt16, {-1}, {0}),
      cast(kUInt32, kInt32, {4294967295.0L}, {2147483647}),
      cast(kUInt64, kInt64, {kUInt64Max}, {kInt64Max}),
      cast(kInt64, kUInt32, {kInt64Min}, {0}),
      // integers to floating point round to nearest, ties to even
      cast(kInt64, kDouble, {9007199254740993.0L}, {9007199254740992.0L}),
      cast(kUInt64, kSingle, {kUInt64Max}, {18446744073709551616.0L}),
      cast(kInt32, kSingle, {16777217}, {16777216}),
      // between complex classes, and between real and complex
      cast(kComplexDouble, kComplexSingle, {0.1, -0.2},
           {static_cast<float>(0.1), static_cast<float>(-0.2)}),
      cast(kComplexSingle, kComplexDouble, {tenthF, 2}, {static_cast<double>(tenthF), 2}),
      cast(kComplexDouble, kDouble, {3, 4}, {3}),
      cast(kDouble, kComplexDouble, {3}, {3, 0}),
      cast(kComplexDouble, kLogical, {0, 1}, {1}),
      cast(kComplexDouble, kLogical, {0, 0}, {0}),
      cast(kComplexDouble, kInt8, {2.5, 9}, {3}),
  };
  opencl_test::runTable(table);
}

}  // namespace
