// The element library's table of cases: every operation and class with the value the library's
// rules give, and the kernels that compute them, one per operation and signature. The C++ and
// CUDA kernels run it against the expected values; the OpenCL kernels run it against those values
// and against the C++ kernels.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include "gpucompiler/gpucompiler.hpp"
#include "gpucompiler/kernels.hpp"

#include <gtest/gtest.h>

namespace element_cases {

using namespace gpucompiler;
namespace gk = gpucompiler::kernels;

// The signbit cases take this NaN as having a clear sign bit: they expect false for kNaN and true
// for -kNaN. Everywhere else the sign is irrelevant, since close accepts any NaN for an expected
// NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The double nearest to pi, not pi itself. The difference shows in the tables: exp of kPi times i
// expects an imaginary part of 1.2246467991473532e-16 rather than 0.
constexpr double kPi = 3.141592653589793;
// Taken from the limits because the number cannot be written directly: in -9223372036854775808 the
// minus is applied to a literal that is already too large for long long. The 32-bit cases avoid
// the same trap by writing -2147483647 - 1.
constexpr long long kI64Min = std::numeric_limits<long long>::min();
constexpr long long kI64Max = std::numeric_limits<long long>::max();
// This value has no exact double. The nearest one is 18446744073709551616, one more, which is why
// the table can expect kU64Max to be less than that double and to become exactly that value when
// cast to single.
constexpr unsigned long long kU64Max = std::numeric_limits<unsigned long long>::max();
constexpr double kTight = 1e-12;  // relative tolerance of functions computed by a math library
// The tolerance for single results that are not expected to be exact: about 84 times the spacing
// of floats just above 1 (1.19e-7). As with kTight, close scales it by the expected value once
// that exceeds 1.
constexpr double kSingle = 1e-5;

// The pair that fixes how an element is laid out in a buffer: sizeOf, store and load decide on
// widths and offsets from it alone, and signatureOf puts it into the key that groups cases.
struct Ty {
  hvClassID classID;
  hvComplexity complexity;
  // Orders by class and looks at the complexity only between equal classes. Two equal pairs
  // compare false both ways, as the ordered containers require of a key.
  bool operator<(const Ty& o) const {
    return classID != o.classID ? classID < o.classID : complexity < o.complexity;
  }
};

// A value of a class, or a constant of the text.
struct Typed {
  // Decides which of the fields below holds the value: re and im for double and single, i for the
  // signed integers, u for the unsigned integers and logical. The builders leave the others at
  // zero, and a reader that picks the wrong field sees 0 instead of an error.
  Ty type;
  // Singles are kept here as doubles too; store narrows them to float and load widens them again,
  // which is exact. The imaginary part counts only where the complexity is not hvReal.
  double re = 0, im = 0;
  // Kept apart from re because a double cannot hold every 64-bit integer: 9007199254740993 would
  // turn into 9007199254740992 and the cases beyond 53 bits would test nothing.
  long long i = 0;
  // Holds values above kI64Max, which i cannot, and a logical as 0 or 1.
  unsigned long long u = 0;
  // A literal takes no input buffer. makeGroups writes re into the kernel, and signatureOf adds it
  // to the key, so cases with different constants get different kernels.
  bool literal = false;
};

// The braces follow the order of the fields: type, re, im, i, u, literal. A field inserted among
// them in Typed would shift the values that this builder and the ones below pass by position.
inline Typed real(hvClassID c, double v) { return {{c, hvReal}, v, 0, 0, 0, false}; }
inline Typed D(double v) { return real(hvDouble, v); }
// The argument is a double, so S(0.1F) holds the float's value exactly, while S(0.28468287) holds
// digits no float has. The second kind can be an expected value only together with a tolerance, as
// matches compares in double.
inline Typed S(double v) { return real(hvSingle, v); }
inline Typed CD(double re, double im) { return {{hvDouble, hvComplex}, re, im, 0, 0, false}; }
inline Typed CS(double re, double im) { return {{hvSingle, hvComplex}, re, im, 0, 0, false}; }
// A logical travels in u, so matches compares it as an integer: a result must be exactly 1 to
// count as true.
inline Typed L(bool v) { return {{hvLogical, hvReal}, 0, 0, 0, v ? 1u : 0u, false}; }
// The value is not checked against the class. store narrows it with a cast, so a table entry
// outside the range, such as 200 for int8, would reach the kernel as another number.
inline Typed sint(hvClassID c, long long v) { return {{c, hvReal}, 0, 0, v, 0, false}; }
// Takes an unsigned argument so that kU64Max arrives whole. A negative number passed here would
// wrap to a huge value before store narrows it.
inline Typed uint(hvClassID c, unsigned long long v) { return {{c, hvReal}, 0, 0, 0, v, false}; }
inline Typed I8(long long v) { return sint(hvInt8, v); }
inline Typed I16(long long v) { return sint(hvInt16, v); }
inline Typed I32(long long v) { return sint(hvInt32, v); }
inline Typed I64(long long v) { return sint(hvInt64, v); }
inline Typed U8(unsigned long long v) { return uint(hvUInt8, v); }
inline Typed U16(unsigned long long v) { return uint(hvUInt16, v); }
inline Typed U32(unsigned long long v) { return uint(hvUInt32, v); }
inline Typed U64(unsigned long long v) { return uint(hvUInt64, v); }
// A Literal node: written into the text as a constant.
inline Typed Lit(double v) {
  // Starting from D gives a constant the class double and the complexity real. In the signature it
  // differs from a data input of the same value by the flag that follows.
  Typed t = D(v);
  t.literal = true;
  return t;
}

struct Case {
  // Points at a string the case does not own. The tables pass string literals, which last for the
  // whole run; a pointer into a temporary string would dangle.
  const char* op;
  std::vector<Typed> args;
  Typed expected;  // its type is the result's class
  // Zero asks for the exact value, including the sign of a zero. Anything larger is an allowance
  // that close applies to the real and the imaginary part separately. Integer and logical results
  // ignore it.
  double tolerance = 0;
};

// Tells whether an integer value sits in i or in u. Logical and the unsigned classes answer false,
// but so do double and single, so describe and matches test for the floating classes before they
// ask.
inline bool isSigned(hvClassID c) {
  return c == hvInt8 || c == hvInt16 || c == hvInt32 || c == hvInt64;
}

// ---- The table ----

inline std::vector<Case> integerCases() {
  // Many values sit right at a limit. 3037000499 squared is 9223372030926249001 and still fits
  // int64, while 3037000500 squared is 9223372037000250000 and must saturate. 4294967295 times
  // 4294967297 is exactly kU64Max, reached without saturating, and 4294967296 squared is one more.
  // Values near 9007199254740993, which is 2^53 + 1, catch arithmetic that passes through double:
  // 9007199254740993 + 2 must give 9007199254740995, an odd number no double holds.
  return {
      // plus and minus saturate
      {"plus", {I8(100), I8(100)}, I8(127)},
      {"plus", {I8(-100), I8(-100)}, I8(-128)},
      {"plus", {I8(5), I8(-3)}, I8(2)},
      {"plus", {U8(200), U8(100)}, U8(255)},
      {"plus", {I16(30000), I16(10000)}, I16(32767)},
      {"plus", {I32(2147483647), I32(1)}, I32(2147483647)},
      {"plus", {I64(kI64Max), I64(1)}, I64(kI64Max)},
      {"plus", {I64(kI64Min), I64(-1)}, I64(kI64Min)},
      {"plus", {I64(9007199254740993), I64(2)}, I64(9007199254740995)},
      {"plus", {U64(kU64Max), U64(1)}, U64(kU64Max)},
      {"plus", {U64(9223372036854775808u), U64(9223372036854775807u)}, U64(kU64Max)},
      {"minus", {U8(3), U8(5)}, U8(0)},
      {"minus", {I8(-100), I8(100)}, I8(-128)},
      {"minus", {I8(100), I8(-100)}, I8(127)},
      {"minus", {I64(kI64Min), I64(1)}, I64(kI64Min)},
      {"minus", {I64(9007199254740993), I64(1)}, I64(9007199254740992)},
      {"minus", {U64(0), U64(1)}, U64(0)},
      {"minus", {U32(4000000000u), U32(1)}, U32(3999999999u)},
      // times saturates, also where the product needs more than 64 bits
      {"times", {I8(-7), I8(20)}, I8(-128)},
      {"times", {I8(16), I8(8)}, I8(127)},
      {"times", {I8(-8), I8(16)}, I8(-128)},
      {"times", {I32(65536), I32(65536)}, I32(2147483647)},
      {"times", {U32(65536), U32(65535)}, U32(4294901760u)},
      {"times", {I64(3037000500), I64(3037000500)}, I64(kI64Max)},
      {"times", {I64(-4294967296), I64(2147483648)}, I64(kI64Min)},
      {"times", {I64(-3037000499), I64(3037000499)}, I64(-9223372030926249001)},
      {"times", {U64(4294967296u), U64(4294967296u)}, U64(kU64Max)},
      {"times", {U64(4294967295u), U64(4294967297u)}, U64(kU64Max)},
      {"times", {U64(4294967295u), U64(4294967295u)}, U64(18446744065119617025u)},
      // rdivide rounds halves away from zero; x / 0 is the bound of the sign of x, 0 / 0 is 0
      {"rdivide", {I8(-7), I8(2)}, I8(-4)},
      {"rdivide", {I8(7), I8(2)}, I8(4)},
      {"rdivide", {I8(5), I8(3)}, I8(2)},
      {"rdivide", {I8(4), I8(3)}, I8(1)},
      {"rdivide", {I8(-5), I8(-3)}, I8(2)},
      {"rdivide", {I8(-128), I8(-1)}, I8(127)},
      {"rdivide", {I32(7), I32(0)}, I32(2147483647)},
      {"rdivide", {I32(-7), I32(0)}, I32(-2147483647 - 1)},
      {"rdivide", {I32(0), I32(0)}, I32(0)},
      {"rdivide", {U8(7), U8(0)}, U8(255)},
      {"rdivide", {U8(0), U8(0)}, U8(0)},
      {"rdivide", {I64(kI64Min), I64(-1)}, I64(kI64Max)},
      {"rdivide", {I64(kI64Max), I64(2)}, I64(4611686018427387904)},
      {"rdivide", {U64(kU64Max), U64(2)}, U64(9223372036854775808u)},
      {"ldivide", {I8(2), I8(7)}, I8(4)},
      {"ldivide", {I16(0), I16(-3)}, I16(-32768)},
      // power: exact for whole exponents, rounded 1 / a^n for negative ones
      {"power", {I8(2), I8(7)}, I8(127)},
      {"power", {I8(-2), I8(7)}, I8(-128)},
      {"power", {I8(-2), I8(8)}, I8(127)},
      {"power", {I8(-3), I8(5)}, I8(-128)},
      {"power", {I8(3), I8(4)}, I8(81)},
      {"power", {I8(2), I8(-1)}, I8(1)},
      {"power", {I8(-2), I8(-1)}, I8(-1)},
      {"power", {I8(3), I8(-1)}, I8(0)},
      {"power", {I8(0), I8(-1)}, I8(127)},
      {"power", {I8(-1), I8(-3)}, I8(-1)},
      {"power", {I16(0), I16(0)}, I16(1)},
      {"power", {I32(10), I32(9)}, I32(1000000000)},
      {"power", {I64(3), I64(39)}, I64(4052555153018976267)},
      {"power", {U64(2), U64(64)}, U64(kU64Max)},
      {"power", {U64(2), U64(63)}, U64(9223372036854775808u)},
      // mod takes the divisor's sign, rem the dividend's; mod(x, 0) is x, rem(x, 0) is 0
      {"mod", {I8(-7), I8(3)}, I8(2)},
      {"mod", {I8(7), I8(-3)}, I8(-2)},
      {"mod", {I8(-6), I8(3)}, I8(0)},
      {"mod", {I8(7), I8(0)}, I8(7)},
      {"mod", {I8(-128), I8(-1)}, I8(0)},
      {"mod", {I32(-2147483647 - 1), I32(-1)}, I32(0)},
      {"mod", {U8(7), U8(3)}, U8(1)},
      {"rem", {I8(-7), I8(3)}, I8(-1)},
      {"rem", {I8(7), I8(-3)}, I8(1)},
      {"rem", {I8(7), I8(0)}, I8(0)},
      {"rem", {I64(kI64Min), I64(-1)}, I64(0)},
      {"rem", {U16(65535), U16(256)}, U16(255)},
      {"max", {I8(-5), I8(3)}, I8(3)},
      {"min", {I8(-5), I8(3)}, I8(-5)},
      {"max", {U64(kU64Max), U64(1)}, U64(kU64Max)},
      {"min", {I64(kI64Min), I64(kI64Max)}, I64(kI64Min)},
      {"hypot", {I8(100), I8(100)}, I8(127)},
      {"hypot", {I16(3), I16(4)}, I16(5)},
      {"atan2", {I8(1), I8(-1)}, I8(2)},
      // unary operations: saturating negation and magnitude, functions rounded
      {"uminus", {I8(-128)}, I8(127)},
      {"uminus", {I8(5)}, I8(-5)},
      {"uminus", {U8(5)}, U8(0)},
      {"uminus", {I64(kI64Min)}, I64(kI64Max)},
      {"uplus", {I16(-7)}, I16(-7)},
      {"abs", {I8(-128)}, I8(127)},
      {"abs", {I8(-5)}, I8(5)},
      {"abs", {I64(kI64Min)}, I64(kI64Max)},
      {"sign", {I8(-5)}, I8(-1)},
      {"sign", {I8(0)}, I8(0)},
      {"sign", {U8(9)}, U8(1)},
      {"sqrt", {I8(10)}, I8(3)},
      {"sqrt", {I8(12)}, I8(3)},
      {"sqrt", {U8(250)}, U8(16)},
      {"sqrt", {I8(-4)}, I8(0)},  // NaN becomes 0
      {"exp", {I8(5)}, I8(127)},
      {"exp", {I32(2)}, I32(7)},
      {"log", {I8(0)}, I8(-128)},
      {"log2", {U16(1024)}, U16(10)},
      {"log10", {I32(1000)}, I32(3)},
      {"sin", {I8(2)}, I8(1)},
      {"cos", {I8(3)}, I8(-1)},
      {"floor", {I8(-7)}, I8(-7)},
      {"ceil", {U32(7)}, U32(7)},
      {"round", {I64(kI64Max)}, I64(kI64Max)},
      {"fix", {I16(-3)}, I16(-3)},
      {"real", {I8(-3)}, I8(-3)},
      {"imag", {I8(-3)}, I8(0)},
      {"conj", {I8(-3)}, I8(-3)},
      {"angle", {I8(-5)}, I8(3)},
      {"angle", {I8(5)}, I8(0)},
      // constants of the text beside integer values: exact when they fit the class, in double
      // otherwise
      {"plus", {I8(120), Lit(3)}, I8(123)},
      {"plus", {I8(126), Lit(3)}, I8(127)},
      {"plus", {U8(5), Lit(-3)}, U8(2)},
      {"plus", {U8(2), Lit(-3)}, U8(0)},
      {"plus", {I64(1), Lit(9007199254740994)}, I64(9007199254740995)},
      {"times", {I8(3), Lit(2.5)}, I8(8)},
      {"rdivide", {I16(7), Lit(2)}, I16(4)},
      {"power", {I8(-3), Lit(3)}, I8(-27)},
      {"power", {U8(16), Lit(0.5)}, U8(4)},
      {"minus", {Lit(1), U8(3)}, U8(0)},
      {"plus", {I8(127), L(true)}, I8(127)},
      {"plus", {I8(3), D(2.5)}, I8(6)},
      {"max", {I8(2), D(2.7)}, I8(3)},
      // more edges: halves of negative quotients, the lowest values, exact products at the limit
      {"rdivide", {I8(1), I8(-2)}, I8(-1)},
      {"rdivide", {I8(-1), I8(3)}, I8(0)},
      {"rdivide", {I8(-128), I8(-3)}, I8(43)},
      {"rdivide", {I32(2147483647), I32(2)}, I32(1073741824)},
      {"rdivide", {I32(-2147483647), I32(2)}, I32(-1073741824)},
      {"rdivide", {U32(4294967295u), U32(2)}, U32(2147483648u)},
      {"rdivide", {I64(kI64Max), I64(-3)}, I64(-3074457345618258602)},
      {"rdivide", {I64(kI64Min), I64(0)}, I64(kI64Min)},
      {"rdivide", {U64(1), U64(0)}, U64(kU64Max)},
      {"power", {I8(2), I8(-2)}, I8(0)},
      {"power", {I8(-1), I8(-4)}, I8(1)},
      {"power", {I8(1), I8(-5)}, I8(1)},
      {"power", {I32(2), I32(31)}, I32(2147483647)},
      {"power", {I32(-2), I32(31)}, I32(-2147483647 - 1)},
      {"power", {I64(-3), I64(39)}, I64(-4052555153018976267)},
      {"power", {I64(3), I64(40)}, I64(kI64Max)},
      {"power", {I64(-3), I64(41)}, I64(kI64Min)},
      {"times", {U16(300), U16(300)}, U16(65535)},
      {"times", {U16(255), U16(257)}, U16(65535)},
      {"times", {I64(3037000499), I64(3037000499)}, I64(9223372030926249001)},
      {"times", {U64(4294967296u), U64(4294967295u)}, U64(18446744069414584320u)},
      {"uminus", {I32(-2147483647 - 1)}, I32(2147483647)},
      {"mod", {I64(kI64Min), I64(kI64Max)}, I64(kI64Max - 1)},
      // an integer beside a double: max and min compare exactly and return the chosen operand in
      // the class, mod(x, 0) is x exactly, even where a double cannot hold x
      {"max", {I64(9223372036854775806), D(0)}, I64(9223372036854775806)},
      {"max", {I64(-9223372036854775807), D(-kInf)}, I64(-9223372036854775807)},
      {"min", {U64(9223372036854775807u), D(1e19)}, U64(9223372036854775807u)},
      {"mod", {I64(-9223372036854775807), D(0)}, I64(-9223372036854775807)},
      {"max", {D(0), I64(kI64Max - 1)}, I64(kI64Max - 1)},
      {"max", {I64(9007199254740993), D(9007199254740992)}, I64(9007199254740993)},
      {"min", {I64(9007199254740993), D(9007199254740994)}, I64(9007199254740993)},
      {"min", {I64(kI64Max - 1), D(kNaN)}, I64(kI64Max - 1)},  // a NaN loses, as in double
      {"max", {I64(kI64Max - 1), S(0)}, I64(kI64Max - 1)},
      {"max", {U64(kU64Max - 1), D(0)}, U64(kU64Max - 1)},
      {"mod", {U64(kU64Max - 1), D(0)}, U64(kU64Max - 1)},
      {"mod", {I64(kI64Max - 1), D(-0.0)}, I64(kI64Max - 1)},
      {"mod", {I64(9007199254740993), D(0)}, I64(9007199254740993)},
  };
}

// Cases of real double and single operands. They also pin the class of a mixed result: single
// beside double gives single, as in 1.5 + 2.25, and two logicals add up to the double 2. Entries
// without a tolerance must match exactly, down to the sign of a zero, so mod(1, 0.1) fails on -0
// and rem(-1, 0.1) fails on +0.
inline std::vector<Case> floatingCases() {
  // The remainders follow from x - n * y in rounded steps. For mod(1, 0.3) the quotient 3.33 gives
  // n = 3, 3 * 0.3 rounds to 0.8999999999999999, and 1 minus that is the expected
  // 0.10000000000000009. For mod(-0.25, 0.1) the quotient -2.5 gives n = -3, the product is
  // -0.30000000000000004, and the result 0.050000000000000044. A negative zero has to be written
  // -0.0, since -0 is the integer 0 and has no sign.
  return {
      {"plus", {D(0.5), D(0.25)}, D(0.75)},
      {"plus", {D(kInf), D(-kInf)}, D(kNaN)},
      {"plus", {D(1), Lit(3)}, D(4)},
      {"plus", {D(1), Lit(kInf)}, D(kInf)},
      {"minus", {D(1), Lit(-kInf)}, D(kInf)},
      {"plus", {S(1.5), S(2.25)}, S(3.75)},
      {"plus", {S(1.5), Lit(2)}, S(3.5)},
      {"plus", {S(1.5), D(2.25)}, S(3.75)},
      {"plus", {L(true), L(true)}, D(2)},
      {"minus", {D(1), D(3)}, D(-2)},
      {"times", {D(1.5), D(-4)}, D(-6)},
      {"times", {S(3), Lit(2)}, S(6)},
      {"rdivide", {D(1), D(0)}, D(kInf)},
      {"rdivide", {D(-1), D(0)}, D(-kInf)},
      {"rdivide", {D(0), D(0)}, D(kNaN)},
      {"rdivide", {Lit(1), Lit(2)}, D(0.5)},
      {"rdivide", {S(1), S(4)}, S(0.25)},
      {"ldivide", {D(2), D(1)}, D(0.5)},
      {"power", {D(2), D(10)}, D(1024)},
      {"power", {D(-8), D(0.5)}, D(kNaN)},  // real results
      {"power", {D(2), Lit(-2)}, D(0.25)},
      {"power", {S(3), S(2)}, S(9)},
      {"mod", {D(5.5), D(2)}, D(1.5)},
      {"mod", {D(-5.5), D(2)}, D(0.5)},
      {"mod", {D(5.5), D(-2)}, D(-0.5)},
      {"mod", {D(5), D(0)}, D(5)},
      {"mod", {D(-1), Lit(3)}, D(2)},
      {"mod", {S(-1), S(3)}, S(2)},
      {"rem", {D(-5.5), D(2)}, D(-1.5)},
      {"rem", {D(5), D(0)}, D(kNaN)},
      {"rem", {S(5), S(0)}, S(kNaN)},
      {"max", {D(kNaN), D(3)}, D(3)},
      {"max", {D(3), D(kNaN)}, D(3)},
      {"max", {D(kNaN), D(kNaN)}, D(kNaN)},
      {"max", {D(2), D(5)}, D(5)},
      {"min", {D(-1), D(kNaN)}, D(-1)},
      {"min", {D(2), D(5)}, D(2)},
      {"max", {D(-1), Lit(kNaN)}, D(-1)},
      {"max", {S(kNaN), S(-2)}, S(-2)},
      {"atan2", {D(1), D(1)}, D(0.7853981633974483), kTight},
      {"atan2", {D(0), D(-1)}, D(kPi), kTight},
      {"hypot", {D(3), D(4)}, D(5)},
      {"hypot", {S(3), S(4)}, S(5)},
      {"uminus", {D(2.5)}, D(-2.5)},
      {"uminus", {L(true)}, D(-1)},
      {"uplus", {S(2.5)}, S(2.5)},
      {"abs", {D(-2.5)}, D(2.5)},
      {"sign", {D(-2.5)}, D(-1)},
      {"sign", {D(0)}, D(0)},
      {"sign", {D(kNaN)}, D(kNaN)},
      {"sign", {S(7)}, S(1)},
      {"sqrt", {D(2)}, D(1.4142135623730951), kTight},
      {"sqrt", {D(-1)}, D(kNaN)},
      {"sqrt", {Lit(4)}, D(2)},
      {"sqrt", {S(2)}, S(1.4142135), kSingle},
      {"sqrt", {L(true)}, D(1)},
      {"exp", {D(1)}, D(2.718281828459045), kTight},
      {"exp", {S(0)}, S(1)},
      {"log", {D(0)}, D(-kInf)},
      {"log", {D(2.718281828459045)}, D(1), kTight},
      {"log2", {D(8)}, D(3)},
      {"log10", {D(1000)}, D(3), kTight},
      {"log10", {S(100)}, S(2), kSingle},
      {"sin", {D(0)}, D(0)},
      {"sin", {D(kPi / 2)}, D(1), kTight},
      {"cos", {D(0)}, D(1)},
      {"tan", {D(kPi / 4)}, D(1), kTight},
      {"asin", {D(1)}, D(kPi / 2), kTight},
      {"acos", {D(1)}, D(0)},
      {"atan", {D(1)}, D(kPi / 4), kTight},
      {"sinh", {D(1)}, D(1.1752011936438014), kTight},
      {"cosh", {D(1)}, D(1.5430806348152437), kTight},
      {"tanh", {D(1)}, D(0.7615941559557649), kTight},
      {"tanh", {S(0)}, S(0)},
      {"floor", {D(-2.5)}, D(-3)},
      {"ceil", {D(-2.5)}, D(-2)},
      {"round", {D(2.5)}, D(3)},
      {"round", {D(-2.5)}, D(-3)},
      {"round", {D(0.49999999999999994)}, D(0)},
      {"round", {S(-0.5)}, S(-1)},
      {"fix", {D(-2.7)}, D(-2)},
      {"fix", {D(2.7)}, D(2)},
      {"real", {D(3)}, D(3)},
      {"imag", {D(3)}, D(0)},
      {"conj", {S(3)}, S(3)},
      {"angle", {D(-1)}, D(kPi), kTight},
      {"angle", {D(1)}, D(0)},
      // IEEE rounding of each operation, and the special values of the functions
      {"plus", {D(0.1), D(0.2)}, D(0.1 + 0.2)},
      {"rdivide", {S(1), S(3)}, S(1.0F / 3.0F)},
      {"sqrt", {S(2)}, S(std::sqrt(2.0F))},
      {"mod", {S(-5.5F), S(2)}, S(0.5F)},
      {"rem", {D(5.5), D(-2)}, D(1.5)},
      {"min", {D(kNaN), D(-1)}, D(-1)},
      {"power", {D(0), D(-1)}, D(kInf)},
      {"power", {D(kNaN), D(0)}, D(1)},
      {"log", {D(-1)}, D(kNaN)},
      // mod and rem compensate round-off: a quotient within eps |k| of a whole number k gives an
      // exact zero of the divisor's sign (mod) or the dividend's (rem) where the divisor is not
      // whole; else x - n .* y with the product rounded, not fmod's exact remainder
      {"mod", {D(1), D(0.1)}, D(0)},
      {"mod", {D(0.5), D(0.1)}, D(0)},
      {"rem", {D(-1), D(0.1)}, D(-0.0)},
      {"mod", {D(5.5), D(1.1)}, D(0)},
      {"mod", {D(-2.5), D(-0.1)}, D(-0.0)},
      {"mod", {D(0.3), D(0.1)}, D(0)},
      {"mod", {D(-1), D(-0.1)}, D(-0.0)},
      {"mod", {D(1), D(-0.1)}, D(-0.0)},
      {"rem", {D(1), D(-0.1)}, D(0)},
      {"mod", {D(-0.7), D(0.1)}, D(0)},
      {"rem", {D(0.7), D(0.1)}, D(0)},
      {"mod", {D(3.3), D(1.1)}, D(0)},
      {"mod", {D(1e300), D(0.3)}, D(0)},
      {"mod", {D(1), Lit(0.1)}, D(0)},
      {"mod", {D(6.000000000000001), D(2)}, D(8.881784197001252e-16)},     // a whole divisor
      {"mod", {D(2.0000000000000004), D(0.5)}, D(4.440892098500626e-16)},  // eps |k| away
      {"mod", {D(1), D(0.3)}, D(0.10000000000000009)},
      {"mod", {D(0.25), D(0.1)}, D(0.04999999999999999)},
      {"mod", {D(-0.25), D(0.1)}, D(0.050000000000000044)},
      {"rem", {D(-0.25), D(0.1)}, D(-0.04999999999999999)},
      {"mod", {D(1125899906842624.25), D(-0.5)}, D(-0.25)},  // the quotient's half rounds up
      {"rem", {D(1125899906842624.25), D(-0.5)}, D(0.25)},
      {"mod", {D(0.1), D(1e-310)}, D(kInf)},  // the quotient overflows
      // zeros: the divisor's sign for mod, the dividend's for rem, +0 for a dividend equal to the
      // divisor
      {"mod", {D(6), D(-3)}, D(-0.0)},
      {"rem", {D(-6), D(3)}, D(-0.0)},
      {"mod", {D(-7), D(-7)}, D(0)},
      {"rem", {D(-7), D(-7)}, D(0)},
      {"mod", {D(-0.3), D(-0.3)}, D(0)},
      {"mod", {D(-0.0), D(3)}, D(0)},
      {"rem", {D(-0.0), D(3)}, D(-0.0)},
      // an infinite divisor gives NaN, as x - y .* floor(x ./ y) does; NaN in gives NaN
      {"mod", {D(5), D(kInf)}, D(kNaN)},
      {"mod", {D(-5), D(kInf)}, D(kNaN)},
      {"rem", {D(5), D(-kInf)}, D(kNaN)},
      {"mod", {D(kInf), D(3)}, D(kNaN)},
      {"mod", {D(kInf), D(0)}, D(kInf)},
      {"mod", {D(kNaN), D(0)}, D(kNaN)},
      {"mod", {D(kNaN), D(2)}, D(kNaN)},
      {"rem", {D(2), D(kNaN)}, D(kNaN)},
      {"mod", {S(5), S(kInf)}, S(kNaN)},
      // single precision computes in single: large quotients lose digits as the host's do
      {"mod", {S(1), S(0.1F)}, S(0)},
      {"rem", {S(-1), S(0.1F)}, S(-0.0)},
      {"mod", {S(5.5F), S(1.1F)}, S(0)},
      {"rem", {S(1522756), S(-0.798550606F)}, S(0.625)},
      {"mod", {S(1522756), S(-0.798550606F)}, S(-0.125)},
      {"rem", {S(10000), S(0.862318873F)}, S(0.55078125)},
      {"mod", {S(18671040), S(-0.25775215F)}, S(-0.0)},
      {"mod", {S(90665472), S(39)}, S(24)},
      {"mod", {S(-2228097902444544.0F), S(13943125)}, S(0)},  // 13943125.5 rounds to even
  };
}

// Cases whose result is logical. load reads such a result as a plain byte and matches compares the
// number, so a kernel has to store 1 for true; another non-zero byte fails the case.
inline std::vector<Case> comparisonCases() {
  // The mixed 64-bit cases are chosen so that converting the integer to double gives the wrong
  // answer. 9007199254740993 would become 9007199254740992 and compare equal to it, and kU64Max
  // would round up to 18446744073709551616 and no longer be less than it. Likewise int8 -1 must be
  // less than uint8 255, and int16 -1 must differ from uint16 65535, although their bits agree.
  return {
      {"eq", {D(1), D(1)}, L(true)},
      {"eq", {D(kNaN), D(kNaN)}, L(false)},
      {"ne", {D(kNaN), D(kNaN)}, L(true)},
      {"lt", {D(1), D(2)}, L(true)},
      {"le", {D(2), D(2)}, L(true)},
      {"gt", {D(kNaN), D(1)}, L(false)},
      {"ge", {D(3), D(2)}, L(true)},
      {"lt", {S(1), S(-1)}, L(false)},
      {"eq", {D(1), Lit(kInf)}, L(false)},
      {"eq", {D(kInf), Lit(kInf)}, L(true)},
      {"lt", {I8(2), Lit(3)}, L(true)},
      {"ge", {U8(255), Lit(-1)}, L(true)},
      // exact across classes, beyond the digits of a double
      {"eq", {I64(9007199254740993), D(9007199254740992)}, L(false)},
      {"gt", {I64(9007199254740993), D(9007199254740992)}, L(true)},
      {"lt", {U64(kU64Max), D(18446744073709551616.0)}, L(true)},
      {"lt", {I8(-1), U8(255)}, L(true)},
      {"eq", {I16(-1), U16(65535)}, L(false)},
      {"eq", {L(true), D(1)}, L(true)},
      {"eq", {CD(1, 2), CD(1, 2)}, L(true)},
      {"eq", {CD(1, 2), CD(1, 3)}, L(false)},
      {"eq", {CD(1, 0), D(1)}, L(true)},
      {"ne", {CS(1, 2), CS(1, 2)}, L(false)},
      {"lt", {CD(1, 5), CD(2, 0)}, L(true)},  // by the real parts
      {"ge", {CD(1, 5), CD(1, -5)}, L(true)},
      // logical operations: any non-zero value is true, NaN included
      {"and", {D(2.5), D(0)}, L(false)},
      {"and", {D(kNaN), D(1)}, L(true)},
      {"and", {I8(-3), I8(1)}, L(true)},
      {"and", {CD(0, 1), D(1)}, L(true)},
      {"or", {D(0), D(0)}, L(false)},
      {"or", {L(false), L(true)}, L(true)},
      {"xor", {D(1), D(0)}, L(true)},
      {"xor", {D(1), D(-1)}, L(false)},
      {"not", {D(0)}, L(true)},
      {"not", {D(-0.0)}, L(true)},
      {"not", {U64(kU64Max)}, L(false)},
      {"not", {CS(0, 0)}, L(true)},
      {"isnan", {D(kNaN)}, L(true)},
      {"isnan", {D(kInf)}, L(false)},
      {"isinf", {D(-kInf)}, L(true)},
      {"isinf", {D(1)}, L(false)},
      {"isfinite", {D(1)}, L(true)},
      {"isfinite", {D(kNaN)}, L(false)},
      {"isfinite", {S(kInf)}, L(false)},
      {"isnan", {I8(5)}, L(false)},
      {"isinf", {I64(kI64Max)}, L(false)},
      {"isfinite", {U8(5)}, L(true)},
      {"isnan", {CD(1, kNaN)}, L(true)},
      {"isinf", {CD(kInf, 0)}, L(true)},
      {"isfinite", {CD(kInf, 0)}, L(false)},
      {"isfinite", {CS(1, 2)}, L(true)},
      {"ge", {D(kNaN), D(1)}, L(false)},
      {"not", {D(kNaN)}, L(false)},
      {"not", {CD(0, 1)}, L(false)},
      {"and", {CD(0, 1), CD(1, 0)}, L(true)},
  };
}

// Cases with a complex operand, or with a complex result from real ones. Both parts are compared,
// and each is measured against its own expected value: in exp of kPi times i the real part is held
// to -1 and the tiny imaginary part to an allowance of 1e-12. Functions such as abs, real, imag
// and angle give a real class, so there the imaginary part is not looked at.
inline std::vector<Case> complexCases() {
  // Some entries traced: (1 + 2i)(3 + 4i) has the parts 3 - 8 = -5 and 4 + 6 = 10. 3 + 4i and 5
  // both have magnitude 5, so the angle decides: 0.93 against 0 makes 3 + 4i the maximum and 5 the
  // minimum. log2 of 4i takes log(4i) = 1.386 + 1.571i and divides both parts by 0.693, which
  // gives 2 + 2.266i.
  return {
      {"plus", {CD(1, 2), CD(3, 4)}, CD(4, 6)},
      {"plus", {CD(1, 2), Lit(3)}, CD(4, 2)},
      {"plus", {CS(1, 2), S(3)}, CS(4, 2)},
      {"minus", {CD(1, 2), CD(3, 5)}, CD(-2, -3)},
      {"times", {CD(1, 2), CD(3, 4)}, CD(-5, 10)},
      {"times", {CD(1, 2), Lit(2)}, CD(2, 4)},
      {"times", {CD(kInf, 0), D(2)}, CD(kInf, 0)},  // a real factor scales each part
      {"times", {CS(1, 2), CS(3, 4)}, CS(-5, 10)},
      {"rdivide", {CD(-5, 10), CD(3, 4)}, CD(1, 2)},
      {"rdivide", {CD(1, 0), CD(0, 0)}, CD(kInf, kNaN)},
      {"rdivide", {CD(4, 2), D(2)}, CD(2, 1)},
      {"rdivide", {CD(1, 1), CD(0, 2)}, CD(0.5, -0.5)},
      {"rdivide", {CS(-5, 10), CS(3, 4)}, CS(1, 2)},
      {"ldivide", {CD(3, 4), CD(-5, 10)}, CD(1, 2)},
      {"power", {CD(1, 2), CD(2, 0)}, CD(-3, 4)},
      {"power", {CD(0, 1), Lit(2)}, CD(-1, 0)},
      {"power", {CD(1, 1), CD(-1, 0)}, CD(0.5, -0.5)},
      {"power", {CD(2, 0), CD(0.5, 0)}, CD(1.4142135623730951, 0), kTight},
      {"power", {CD(0, 0), CD(0, 0)}, CD(1, 0)},
      {"power", {CD(0, 1), CD(0, 1)}, CD(0.20787957635076193, 0), kTight},  // i^i
      {"max", {CD(3, 4), CD(5, 0)}, CD(3, 4)},  // equal magnitudes: the larger angle
      {"min", {CD(3, 4), CD(5, 0)}, CD(5, 0)},
      {"max", {CD(kNaN, 0), CD(1, 1)}, CD(1, 1)},
      {"max", {CD(1, 1), CD(0, -2)}, CD(0, -2)},
      {"uminus", {CD(1, -2)}, CD(-1, 2)},
      {"uplus", {CS(1, -2)}, CS(1, -2)},
      {"abs", {CD(3, 4)}, D(5)},
      {"abs", {CS(3, 4)}, S(5)},
      {"sign", {CD(3, 4)}, CD(0.6, 0.8), kTight},
      {"sign", {CD(0, 0)}, CD(0, 0)},
      {"sqrt", {CD(-4, 0)}, CD(0, 2)},
      {"sqrt", {CD(3, 4)}, CD(2, 1)},
      {"sqrt", {CD(3, -4)}, CD(2, -1)},
      {"sqrt", {CS(-4, 0)}, CS(0, 2)},
      {"exp", {CD(0, kPi)}, CD(-1, 1.2246467991473532e-16), kTight},
      {"exp", {CD(1, 0)}, CD(2.718281828459045, 0), kTight},
      {"log", {CD(-1, 0)}, CD(0, kPi), kTight},
      {"log", {CD(0, 1)}, CD(0, kPi / 2), kTight},
      {"log2", {CD(8, 0)}, CD(3, 0), kTight},
      {"log10", {CD(100, 0)}, CD(2, 0), kTight},
      {"log10", {CD(0, 10)}, CD(1, 0.6821881769209206), kTight},
      {"sin", {CD(0, 1)}, CD(0, 1.1752011936438014), kTight},
      {"cos", {CD(0, 1)}, CD(1.5430806348152437, 0), kTight},
      {"tan", {CD(0, 1)}, CD(0, 0.7615941559557649), kTight},
      {"asin", {CD(0.5, 0)}, CD(0.5235987755982989, 0), kTight},
      {"acos", {CD(0.5, 0)}, CD(1.0471975511965979, 0), kTight},
      {"atan", {CD(0, 0.5)}, CD(0, 0.5493061443340549), kTight},
      {"sinh", {CD(0, kPi / 2)}, CD(0, 1), kTight},
      {"cosh", {CD(1, 0)}, CD(1.5430806348152437, 0), kTight},
      {"tanh", {CD(1, 0)}, CD(0.7615941559557649, 0), kTight},
      {"tanh", {CD(1000, 1)}, CD(1, 0)},
      {"floor", {CD(1.5, -1.5)}, CD(1, -2)},
      {"ceil", {CD(1.5, -1.5)}, CD(2, -1)},
      {"round", {CD(2.5, -2.5)}, CD(3, -3)},
      {"fix", {CD(2.7, -2.7)}, CD(2, -2)},
      {"real", {CD(1, 2)}, D(1)},
      {"imag", {CD(1, 2)}, D(2)},
      {"imag", {CS(1, 2)}, S(2)},
      {"conj", {CD(1, 2)}, CD(1, -2)},
      {"angle", {CD(0, 1)}, D(kPi / 2), kTight},
      {"angle", {CD(-1, 0)}, D(kPi), kTight},
      // complex(): real to complex, complex to real, two real parts
      {"complex", {D(2.5)}, CD(2.5, 0)},
      {"complex", {S(2.5)}, CS(2.5, 0)},
      {"complex", {CD(3, 4)}, D(3)},
      {"complex", {CS(3, 4)}, S(3)},
      {"complex", {Lit(2)}, CD(2, 0)},
      {"complex", {Lit(kInf)}, CD(kInf, 0)},
      {"complex", {D(1), D(-2)}, CD(1, -2)},
      {"complex", {S(1), Lit(2)}, CS(1, 2)},
      {"complex", {L(true)}, L(true)},
      // Smith's division with the real part of the divisor the larger
      {"rdivide", {CD(-5, 10), CD(4, 3)}, CD(0.4, 2.2), kTight},
      // infinite and NaN parts as C99's Annex G gives them
      {"times", {CD(0, 0.5), CD(kNaN, kInf)}, CD(-kInf, kNaN)},
      {"times", {CS(0, 0.5), CS(kNaN, kInf)}, CS(-kInf, kNaN)},
      {"times", {CD(kInf, kInf), CD(1, 0)}, CD(kInf, kInf)},
      {"times", {CD(1e300, kNaN), CD(1e300, 0)}, CD(kInf, kNaN)},  // an overflow
      {"rdivide", {CD(0, 0), CD(kNaN, kInf)}, CD(0, 0)},
      {"rdivide", {CD(-0.0, kNaN), CD(0.5, 0)}, CD(kNaN, kNaN)},  // a complex divisor
      {"rdivide", {CD(-0.0, kNaN), D(0.5)}, CD(-0.0, kNaN)},      // a real one divides each part
      {"rdivide", {CS(0, 0), CS(kNaN, kInf)}, CS(0, 0)},
      {"ldivide", {CD(kNaN, kInf), CD(0, 0)}, CD(0, 0)},
      {"sqrt", {CD(1, -kInf)}, CD(kInf, -kInf)},
      {"sqrt", {CD(-kInf, -kInf)}, CD(kInf, -kInf)},
      {"sqrt", {CD(kNaN, kInf)}, CD(kInf, kInf)},
      {"sqrt", {CS(1, -kInf)}, CS(kInf, -kInf)},
      {"exp", {CD(-kInf, -kInf)}, CD(0, -0.0)},
      {"exp", {CD(kInf, kNaN)}, CD(kInf, kNaN)},
      {"exp", {CD(-kInf, kNaN)}, CD(0, 0)},
      {"exp", {CD(kInf, -kInf)}, CD(kInf, kNaN)},
      {"exp", {CS(-kInf, kInf)}, CS(0, 0)},
      {"power", {CD(kInf, 1), Lit(1)}, CD(kInf, 1)},
      {"power", {CD(kInf, 1), Lit(3)}, CD(kNaN, kInf)},
      {"power", {CD(kInf, 1), Lit(-1)}, CD(0, 0)},
      {"power", {CD(0, 0), CD(-0.5, 0)}, CD(kInf, kNaN)},
      {"power", {CD(0, 0), CD(0, 1)}, CD(kNaN, kNaN)},
      {"power", {CD(1, 1), CD(kInf, 0)}, CD(kInf, kNaN)},
      // log2 and log10 divide each part of log z by log 2 or log 10, as the host does
      {"log2", {CD(0, 4)}, CD(2, 2.2661800709135971)},
      {"log2", {CD(0, 1)}, CD(0, 2.2661800709135971)},
      {"log10", {CD(2, 0)}, CD(0.30102999566398114, 0)},
  };
}

// Complex arithmetic and functions of every complex value whose parts are zeros of both signs,
// finite values, infinities and NaN, with the values of the host's complex type (C99's Annex G;
// asin and acos on the cut beyond 1 with the host's side of it):
// the same infinities and NaNs, and for products and double quotients the same zeros.
template <class F>
inline std::vector<Case> specialValueCases(Typed (*cx)(double, double), Typed (*re)(double),
                                           double mathTolerance, double quotientTolerance) {
  using Z = std::complex<F>;
  // Seven parts make 49 complex values. With every pair of them, every real factor and the
  // functions of one argument, one call returns 10143 cases, so a value added here makes the list
  // grow with the fourth power of the count. The negative zero has to stay a floating literal to
  // keep its sign.
  const F parts[] = {F(0), F(-0.0), F(1), F(-2.5), F(kInf), F(-kInf), F(kNaN)};
  std::vector<Z> values;
  for (const F x : parts) {
    // The parts are set directly. Forming the value as x + y * i would compute 0 * infinity for an
    // infinite y and put a NaN into the real part.
    for (const F y : parts) values.emplace_back(x, y);
  }
  // Wraps a host value through the caller's builder, so the class follows cx and not F. The two
  // must agree, as in CD with double and CS with float; a float part widens to double without
  // change.
  const auto of = [cx](Z z) { return cx(z.real(), z.imag()); };
  const auto part = [re](F x) { return re(x); };
  std::vector<Case> cases;
  for (const Z z : values) {
    for (const Z w : values) {
      // The expected value is computed here when the tests run, by the host's own complex product.
      // Build flags that relax complex arithmetic, such as -ffast-math, would therefore change
      // what the kernels are held to. Products get no tolerance in either class.
      cases.push_back({"times", {of(z), of(w)}, of(z * w)});
      // With a quotientTolerance of 0 the quotient must be equal and its zeros must have the right
      // sign. With a positive one the sign of a zero is no longer looked at, though NaN and
      // infinities must still match.
      cases.push_back({"rdivide", {of(z), of(w)}, of(z / w), quotientTolerance});
      cases.push_back({"ldivide", {of(w), of(z)}, of(z / w), quotientTolerance});
    }
    for (const F x : parts) {
      // The host multiplies a real factor into each part. Turning x into x + 0i first would not be
      // the same: (infinity + 0i) * 2 keeps its imaginary 0, while the full product by 2 + 0i has
      // infinity * 0 there, a NaN.
      cases.push_back({"times", {of(z), part(x)}, of(z * x)});
      cases.push_back({"times", {part(x), of(z)}, of(x * z)});
      // Each part is one IEEE division, correctly rounded in both classes, so no tolerance is
      // passed even where quotientTolerance is set.
      cases.push_back({"rdivide", {of(z), part(x)}, of(z / x)});
      // A complex divisor needs the full complex division although the dividend is real, hence the
      // tolerance that the line above does without.
      cases.push_back({"rdivide", {part(x), of(z)}, of(x / z), quotientTolerance});
      cases.push_back({"ldivide", {part(x), of(z)}, of(z / x)});
      cases.push_back({"ldivide", {of(z), part(x)}, of(x / z), quotientTolerance});
    }
    // The functions from here on pass mathTolerance, since a kernel's result may differ from the
    // host library's in the last digits. An expected NaN still needs a NaN, and an expected
    // infinity the same infinity with its sign.
    cases.push_back({"sqrt", {of(z)}, of(std::sqrt(z)), mathTolerance});
    cases.push_back({"exp", {of(z)}, of(std::exp(z)), mathTolerance});
    cases.push_back({"log", {of(z)}, of(std::log(z)), mathTolerance});
    // The standard library has no log2 for complex values. Dividing by the real log(2) scales the
    // two parts separately, so an infinite or NaN part does not spread to the other one.
    cases.push_back({"log2", {of(z)}, of(std::log(z) / std::log(F(2))), mathTolerance});
    cases.push_back({"log10", {of(z)}, of(std::log(z) / std::log(F(10))), mathTolerance});
    // The magnitude is real, so the expected value is built with re. Using the complex builder
    // would change the result's class in the signature and ask for another kernel.
    cases.push_back({"abs", {of(z)}, re(std::abs(z)), mathTolerance});
    // The comparison with 0 holds for both signs of zero, and NaN parts compare false. Among the
    // parts above only infinity exceeds 1, so this picks infinity + 0i and infinity - 0i. Values
    // on the other cut, such as -2.5 + 0i, keep the side that C99 gives.
    const bool onTheCut = z.imag() == 0 && z.real() > 1;  // asin and acos: the host's side
    // The conjugate flips the imaginary part's sign and leaves the real part alone. With finite
    // numbers: C99's asin(2 + 0i) has the imaginary part +1.317, and the expected one is -1.317,
    // as octaveComplexFunctionCases lists it.
    cases.push_back(
        {"asin", {of(z)}, of(onTheCut ? std::conj(std::asin(z)) : std::asin(z)), mathTolerance});
    cases.push_back(
        {"acos", {of(z)}, of(onTheCut ? std::conj(std::acos(z)) : std::acos(z)), mathTolerance});
    cases.push_back({"sin", {of(z)}, of(std::sin(z)), mathTolerance});
    cases.push_back({"cos", {of(z)}, of(std::cos(z)), mathTolerance});
    cases.push_back({"sinh", {of(z)}, of(std::sinh(z)), mathTolerance});
    cases.push_back({"cosh", {of(z)}, of(std::cosh(z)), mathTolerance});
    cases.push_back({"tan", {of(z)}, of(std::tan(z)), mathTolerance});
    cases.push_back({"tanh", {of(z)}, of(std::tanh(z)), mathTolerance});
    cases.push_back({"atan", {of(z)}, of(std::atan(z)), mathTolerance});
    cases.push_back({"asinh", {of(z)}, of(std::asinh(z)), mathTolerance});
    cases.push_back({"acosh", {of(z)}, of(std::acosh(z)), mathTolerance});
    cases.push_back({"atanh", {of(z)}, of(std::atanh(z)), mathTolerance});
  }
  return cases;
}

// "cast": the class conversions. The argument's class is the source, the expected value's the
// target.
inline std::vector<Case> conversionCases() {
  // Rounding comes before saturation: 127.5 rounds to 128 and ends at 127, and -128.5 rounds to
  // -129 and ends at -128. 9223372036854775808.0 is one above the int64 range, so it must give
  // kI64Max, although kI64Max converted to double is that same number; a range check done in
  // double with "greater than" would miss it. 9007199254740993 lies halfway between two doubles
  // and goes to the even one, 9007199254740992. A case with a literal source yields a kernel
  // without data inputs.
  return {
      {"cast", {D(2.5)}, I8(3)},
      {"cast", {D(-2.5)}, I8(-3)},
      {"cast", {D(127.5)}, I8(127)},
      {"cast", {D(-128.5)}, I8(-128)},
      {"cast", {D(1e10)}, I8(127)},
      {"cast", {D(kNaN)}, I8(0)},
      {"cast", {D(kInf)}, I8(127)},
      {"cast", {D(-kInf)}, I8(-128)},
      {"cast", {D(0.49999999999999994)}, I8(0)},
      {"cast", {D(-1)}, U8(0)},
      {"cast", {D(255.5)}, U8(255)},
      {"cast", {D(2.5)}, U8(3)},
      {"cast", {D(2147483647.5)}, I32(2147483647)},
      {"cast", {D(-2147483648.4)}, I32(-2147483647 - 1)},
      {"cast", {D(9.3e18)}, I64(kI64Max)},
      {"cast", {D(-9223372036854775808.0)}, I64(kI64Min)},
      {"cast", {D(9223372036854775808.0)}, I64(kI64Max)},
      {"cast", {D(18446744073709551616.0)}, U64(kU64Max)},
      {"cast", {D(1e19)}, U64(10000000000000000000u)},
      {"cast", {S(1.5)}, I16(2)},
      {"cast", {S(-70000)}, I16(-32768)},
      {"cast", {I16(300)}, I8(127)},
      {"cast", {I16(-300)}, I8(-128)},
      {"cast", {I64(-1)}, U8(0)},
      {"cast", {U64(kU64Max)}, I64(kI64Max)},
      {"cast", {I8(-1)}, U64(0)},
      {"cast", {I8(-5)}, I16(-5)},  // int8 is signed whatever the signedness of char
      {"cast", {I8(-128)}, D(-128)},
      {"cast", {U8(200)}, I8(127)},
      {"cast", {D(0)}, L(false)},
      {"cast", {D(-0.0)}, L(false)},
      {"cast", {D(0.5)}, L(true)},
      {"cast", {D(kNaN)}, L(true)},
      {"cast", {I8(0)}, L(false)},
      {"cast", {I8(-3)}, L(true)},
      {"cast", {D(0.1)}, S(0.1f)},
      {"cast", {D(1e300)}, S(kInf)},
      {"cast", {I64(9007199254740993)}, D(9007199254740992)},
      {"cast", {L(true)}, D(1)},
      {"cast", {L(true)}, I8(1)},
      {"cast", {Lit(300)}, I8(127)},
      {"cast", {Lit(kNaN)}, I32(0)},
      {"cast", {Lit(-3)}, U16(0)},
      {"cast", {Lit(2.5)}, I32(3)},
      {"cast", {CD(1.5, -2.25)}, CS(1.5, -2.25)},
      {"cast", {CS(1.5, -2.25)}, CD(1.5, -2.25)},
      {"cast", {CD(0, 1)}, L(true)},
      {"cast", {D(-0.7)}, U8(0)},
      {"cast", {D(254.5)}, U8(255)},
      {"cast", {D(kNaN)}, I64(0)},
      {"cast", {D(1.8e19)}, U64(18000000000000000000u)},
      {"cast", {S(32767.5F)}, I16(32767)},
      {"cast", {S(0.1F)}, D(static_cast<double>(0.1F))},
      {"cast", {I64(kI64Min)}, U32(0)},
      {"cast", {I32(16777217)}, S(16777216)},  // to nearest, ties to even
      {"cast", {U64(kU64Max)}, S(18446744073709551616.0)},
      {"cast", {CS(0.1F, 2)}, CD(static_cast<double>(0.1F), 2)},
      {"cast", {CD(3, 4)}, D(3)},  // a complex value keeps its real part
      {"cast", {D(3)}, CD(3, 0)},
      {"cast", {CD(2.5, 9)}, I8(3)},
  };
}

// Octave's values of the functions the host computes with the C library (gamma with Octave's
// rule at the poles and at -inf; gammaln the real part, log |gamma(x)|, where Octave's is complex;
// log1p, acosh and atanh NaN where Octave's is complex), of erfinv and erfcinv, which Octave
// computes by its own algorithm, and of signbit and the bit functions, measured with octave-cli 7
// (bitshift's places n a double, or of a's class, as the host's result is a's class).
// The interpreter gives the bits of the C library's functions (TieredKernel, OctavesFunctions).
inline std::vector<Case> octaveFunctionCases() {
  // Some shifts traced: int8 -3 by -33 counts 33 modulo 32 = 1, and -3 >> 1 is -2. int8 100 by
  // -100 counts 4 and gives 6. The double 9007199254740994 is 2^53 + 2, so the mask of 53 bits
  // leaves 2 even for a shift by 0, and single 16777216, which is 2^24, leaves 0. Where erfinv or
  // erfcinv lists one argument twice, the same kernel result has to satisfy both entries, each
  // within its own tolerance.
  return {
      {"gamma", {D(0.5)}, D(1.7724538509055161), kTight},
      {"gamma", {D(-0.5)}, D(-3.5449077018110318), kTight},
      {"gamma", {D(5)}, D(24), kTight},
      {"gamma", {D(-1)}, D(kInf)},
      {"gamma", {D(-kInf)}, D(kInf)},
      {"gamma", {D(0)}, D(kInf)},
      {"gamma", {D(-0.0)}, D(-kInf)},
      {"gamma", {D(171.6)}, D(1.5858969096672563e+308), kTight},
      {"gamma", {D(-170.5)}, D(-3.3127395215386069e-308), kTight},
      {"gamma", {D(kNaN)}, D(kNaN)},
      {"gamma", {S(0.5)}, S(1.77245378), kSingle},
      {"gamma", {S(-2)}, S(kInf)},
      {"gamma", {S(3.5)}, S(3.32335138), kSingle},
      {"gamma", {I8(5)}, I8(24)},
      {"gammaln", {D(0.5)}, D(0.57236494292470008), kTight},
      {"gammaln", {D(-0.5)}, D(1.2655121234846454), kTight},
      {"gammaln", {D(-1.5)}, D(0.86004701537648087), kTight},
      {"gammaln", {D(10)}, D(12.801827480081471), kTight},
      {"gammaln", {D(1e306)}, D(kInf)},
      {"gammaln", {D(0)}, D(kInf)},
      {"gammaln", {D(-1)}, D(kInf)},
      {"gammaln", {S(2.5)}, S(0.28468287), kSingle},
      {"gammaln", {S(-0.5)}, S(1.26551211), kSingle},
      {"erf", {D(0.5)}, D(0.52049987781304652), kTight},
      {"erf", {D(-0.3)}, D(-0.32862675945912739), kTight},
      {"erf", {D(1e-300)}, D(1.1283791670955126e-300), kTight},
      {"erf", {D(3)}, D(0.99997790950300136), kTight},
      {"erf", {D(-kInf)}, D(-1)},
      {"erf", {D(-0.0)}, D(-0.0)},
      {"erf", {S(0.5)}, S(0.520499885), kSingle},
      {"erfc", {D(0.5)}, D(0.47950012218695348), kTight},
      {"erfc", {D(-1)}, D(1.842700792949715), kTight},
      {"erfc", {D(10)}, D(2.0884875837625449e-45), kTight},
      {"erfc", {D(-kInf)}, D(2)},
      {"erfc", {S(2)}, S(0.0046777348), kSingle},
      {"erfinv", {D(0.3)}, D(0.27246271472675437), kTight},
      {"erfinv", {D(-0.5)}, D(-0.47693627620446988), kTight},
      {"erfinv", {D(0.7)}, D(0.73286907795921685), kTight},
      {"erfinv", {D(0.999999)}, D(3.4589107372774652), kTight},
      {"erfinv", {D(1e-300)}, D(8.8622692545275799e-301), kTight},
      // Octave's values in the tails are 1e-9 from the true ones (the correctly rounded values
      // follow, from a 40-digit evaluation); the library's are within 1 ulp of those
      {"erfinv", {D(-0.9999999999999999)}, D(-5.8635847445169027), 1e-9},
      {"erfinv", {D(-0.9999999999999999)}, D(-5.8635847487551676), kTight},
      {"erfinv", {D(0.5000000000000001)}, D(0.47693627620446999), kTight},
      {"erfinv", {D(0.9)}, D(1.163087153676674), kTight},
      {"erfinv", {D(0.1)}, D(0.088855990494257686), kTight},
      {"erfinv", {D(1)}, D(kInf)},
      {"erfinv", {D(-1)}, D(-kInf)},
      {"erfinv", {D(2)}, D(kNaN)},
      {"erfinv", {D(-0.0)}, D(-0.0)},
      {"erfinv", {D(kNaN)}, D(kNaN)},
      {"erfinv", {S(0.3F)}, S(0.272462726), kSingle},
      {"erfinv", {S(0.9F)}, S(1.16308713), kSingle},
      {"erfinv", {S(-0.999F)}, S(-2.32675624), kSingle},
      {"erfcinv", {D(0.5)}, D(0.47693627620446988), kTight},
      {"erfcinv", {D(1.5)}, D(-0.47693627620446988), kTight},
      {"erfcinv", {D(1e-10)}, D(4.5728249647148029), 1e-9},
      {"erfcinv", {D(1e-10)}, D(4.572824967389486), kTight},
      {"erfcinv", {D(1e-300)}, D(26.209469963489681), 1e-9},
      {"erfcinv", {D(1e-300)}, D(26.209469960516124), kTight},
      {"erfcinv", {D(1.9999999)}, D(-3.7665625814714838), 1e-9},
      {"erfcinv", {D(1.9999999)}, D(-3.7665625814958155), kTight},
      {"erfcinv", {D(0.49)}, D(0.48812205051595886), kTight},
      {"erfcinv", {D(1.51)}, D(-0.48812205051595886), kTight},
      {"erfcinv", {D(0.01)}, D(1.821386367718449), kTight},
      {"erfcinv", {D(0)}, D(kInf)},
      {"erfcinv", {D(2)}, D(-kInf)},
      {"erfcinv", {D(3)}, D(kNaN)},
      {"erfcinv", {D(1)}, D(0)},
      {"erfcinv", {S(0.1F)}, S(1.16308713), kSingle},
      {"erfcinv", {S(1.7F)}, S(-0.732869148), kSingle},
      {"log1p", {D(-0.5)}, D(-0.69314718055994529), kTight},
      {"log1p", {D(1e-20)}, D(1e-20), kTight},
      {"log1p", {D(3)}, D(1.3862943611198906), kTight},
      {"log1p", {D(-1)}, D(-kInf)},
      {"log1p", {D(-2)}, D(kNaN)},
      {"log1p", {S(0.25)}, S(0.223143548), kSingle},
      {"expm1", {D(1e-10)}, D(1.00000000005e-10), kTight},
      {"expm1", {D(-3)}, D(-0.95021293163213605), kTight},
      {"expm1", {D(2)}, D(6.3890560989306504), kTight},
      {"expm1", {D(-kInf)}, D(-1)},
      {"expm1", {S(0.5)}, S(0.648721278), kSingle},
      {"asinh", {D(0.5)}, D(0.48121182505960347), kTight},
      {"asinh", {D(1e300)}, D(691.46867507877357), kTight},
      {"asinh", {D(-2)}, D(-1.4436354751788103), kTight},
      {"asinh", {S(0.5)}, S(0.481211841), kSingle},
      {"acosh", {D(1)}, D(0)},
      {"acosh", {D(2.5)}, D(1.5667992369724111), kTight},
      {"acosh", {D(1e300)}, D(691.46867507877357), kTight},
      {"acosh", {D(0.5)}, D(kNaN)},
      {"acosh", {S(3)}, S(1.76274717), kSingle},
      {"atanh", {D(0.5)}, D(0.54930614433405478), kTight},
      {"atanh", {D(-0.99)}, D(-2.6466524123622457), kTight},
      {"atanh", {D(1)}, D(kInf)},
      {"atanh", {D(2)}, D(kNaN)},
      {"atanh", {S(0.5)}, S(0.549306154), kSingle},
      {"atanh", {I16(1)}, I16(32767)},
      {"cbrt", {D(-8)}, D(-2)},
      {"cbrt", {D(2)}, D(1.2599210498948734), kTight},
      {"cbrt", {D(1e-300)}, D(1e-100), kTight},
      {"cbrt", {D(-0.0)}, D(-0.0)},
      {"cbrt", {S(27)}, S(3)},
      {"cbrt", {S(2)}, S(1.25992107), kSingle},
      // signbit: of the sign bit, NaN's too; integers by their sign
      {"signbit", {D(-0.0)}, L(true)},
      {"signbit", {D(0)}, L(false)},
      {"signbit", {D(-1)}, L(true)},
      {"signbit", {D(-kNaN)}, L(true)},
      {"signbit", {D(kNaN)}, L(false)},
      {"signbit", {D(-kInf)}, L(true)},
      {"signbit", {S(-2)}, L(true)},
      {"signbit", {I8(-3)}, L(true)},
      {"signbit", {I64(kI64Min)}, L(true)},
      {"signbit", {U8(3)}, L(false)},
      {"signbit", {L(true)}, L(false)},
      {"signbit", {Lit(-3)}, L(true)},
      {"signbit", {Lit(-0.0)}, L(true)},
      // the bit functions: floating point as uint64 values (rounded, saturated, NaN 0), another
      // class beside an integer class converted to it, two's-complement bits
      {"bitand", {D(12), D(10)}, D(8)},
      {"bitand", {D(-1), D(3)}, D(0)},
      {"bitand", {D(2.5), D(3)}, D(3)},
      {"bitand", {D(kInf), D(1)}, D(1)},
      {"bitand", {D(kNaN), D(1)}, D(0)},
      {"bitand", {D(1e300), Lit(1)}, D(1)},
      {"bitand", {D(9007199254740994), D(9007199254740994)}, D(9007199254740994)},
      {"bitand", {S(12), D(10)}, S(8)},
      {"bitand", {L(true), L(true)}, D(1)},
      {"bitand", {I8(-1), I8(5)}, I8(5)},
      {"bitand", {I8(12), D(10.6)}, I8(8)},
      {"bitand", {I8(12), D(-1)}, I8(12)},
      {"bitand", {I8(12), Lit(300)}, I8(12)},
      {"bitand", {I8(12), Lit(10.6)}, I8(8)},
      {"bitand", {U8(200), D(2.5)}, U8(0)},
      {"bitand", {I8(5), S(3)}, I8(1)},
      {"bitand", {I64(-1), Lit(5)}, I64(5)},
      {"bitand", {U64(kU64Max), U64(kU64Max)}, U64(kU64Max)},
      {"bitor", {I8(-128), I8(1)}, I8(-127)},
      {"bitor", {D(12), D(3)}, D(15)},
      {"bitor", {D(-1), D(0)}, D(0)},
      {"bitor", {S(1e30F), S(0)}, S(18446744073709551616.0)},
      {"bitor", {U64(9223372036854775808u), D(1)}, U64(9223372036854775809u)},
      {"bitxor", {D(12), D(10)}, D(6)},
      {"bitxor", {U16(65535), Lit(1)}, U16(65534)},
      {"bitxor", {I32(-1), I32(5)}, I32(-6)},
      // bitshift: 0 from the class's digits on (7 for int8, 64 for double), left shifts wrapping,
      // right shifts arithmetic counting modulo 32 (classes of up to 32 bits) or 64, n beyond
      // 32 bits counting none; doubles as int64 magnitudes masked to 53 bits (NaN and inf as the
      // least int64), singles to 24
      {"bitshift", {I8(64), D(1)}, I8(-128)},
      {"bitshift", {I8(1), D(7)}, I8(0)},
      {"bitshift", {I8(-1), D(1)}, I8(-2)},
      {"bitshift", {I8(-128), D(1)}, I8(0)},
      {"bitshift", {I8(100), D(1)}, I8(-56)},
      {"bitshift", {I8(127), D(1)}, I8(-2)},
      {"bitshift", {I8(-3), D(-1)}, I8(-2)},
      {"bitshift", {I8(-3), D(-32)}, I8(-3)},
      {"bitshift", {I8(-3), D(-33)}, I8(-2)},
      {"bitshift", {I8(100), D(-100)}, I8(6)},
      {"bitshift", {I8(-128), D(-100)}, I8(-8)},
      {"bitshift", {I8(2), D(6)}, I8(-128)},
      {"bitshift", {I8(5), D(1099511627776)}, I8(5)},
      {"bitshift", {I8(5), D(-1099511627776)}, I8(5)},
      {"bitshift", {I8(5), D(2147483647)}, I8(0)},
      {"bitshift", {I8(3), I8(2)}, I8(12)},
      {"bitshift", {I8(3), L(true)}, I8(6)},
      {"bitshift", {I8(1), Lit(7)}, I8(0)},
      {"bitshift", {I8(1), Lit(6)}, I8(64)},
      {"bitshift", {I8(5), Lit(-1099511627776)}, I8(5)},
      {"bitshift", {I8(3), S(2)}, I8(12)},
      {"bitshift", {U8(1), D(7)}, U8(128)},
      {"bitshift", {U8(255), D(7)}, U8(128)},
      {"bitshift", {U8(255), D(-32)}, U8(255)},
      {"bitshift", {U8(255), D(-33)}, U8(127)},
      {"bitshift", {U8(100), D(8)}, U8(0)},
      {"bitshift", {U8(255), D(-100)}, U8(15)},
      {"bitshift", {U8(1), Lit(7)}, U8(128)},
      {"bitshift", {I16(1), D(14)}, I16(16384)},
      {"bitshift", {I16(-1), D(14)}, I16(-16384)},
      {"bitshift", {I16(2), D(14)}, I16(-32768)},
      {"bitshift", {I16(1), D(15)}, I16(0)},
      {"bitshift", {I16(64), D(9)}, I16(-32768)},
      {"bitshift", {U16(64), D(9)}, U16(32768)},
      {"bitshift", {U16(65535), Lit(-40)}, U16(255)},
      {"bitshift", {I32(3), D(30)}, I32(-1073741824)},
      {"bitshift", {I32(1), D(31)}, I32(0)},
      {"bitshift", {I32(-2147483648), D(-31)}, I32(-1)},
      {"bitshift", {I32(-2147483648), D(-32)}, I32(-2147483648)},
      {"bitshift", {I32(-2147483648), D(-40)}, I32(-8388608)},
      {"bitshift", {I32(5), Lit(-1099511627776)}, I32(5)},
      {"bitshift", {I32(7), I32(-1)}, I32(3)},
      {"bitshift", {U32(3u), D(31)}, U32(2147483648u)},
      {"bitshift", {U32(1u), D(32)}, U32(0u)},
      {"bitshift", {U32(4294967295u), D(-33)}, U32(2147483647u)},
      {"bitshift", {I64(1), D(62)}, I64(4611686018427387904)},
      {"bitshift", {I64(1), D(63)}, I64(0)},
      {"bitshift", {I64(-3), D(-64)}, I64(-3)},
      {"bitshift", {I64(-4611686018427387904), D(-100)}, I64(-67108864)},
      {"bitshift", {I64(4611686018427387904), D(1)}, I64(kI64Min)},
      {"bitshift", {I64(9223372036854775807), D(1)}, I64(-2)},
      {"bitshift", {I64(-1), D(-70)}, I64(-1)},
      {"bitshift", {I64(9007199254740992), I64(0)}, I64(9007199254740992)},
      {"bitshift", {U64(1u), D(63)}, U64(9223372036854775808u)},
      {"bitshift", {U64(kU64Max), D(1)}, U64(18446744073709551614u)},
      {"bitshift", {U64(kU64Max), D(-1)}, U64(9223372036854775807u)},
      {"bitshift", {U64(9223372036854775808u), D(-64)}, U64(9223372036854775808u)},
      {"bitshift", {U64(9223372036854775808u), D(-100)}, U64(134217728u)},
      {"bitshift", {U64(3u), D(63)}, U64(9223372036854775808u)},
      {"bitshift", {U64(3u), D(64)}, U64(0u)},
      {"bitshift", {D(1), D(1)}, D(2)},
      {"bitshift", {D(3), D(-1)}, D(1)},
      {"bitshift", {D(4503599627370496), D(0)}, D(4503599627370496)},
      {"bitshift", {D(9007199254740992), D(0)}, D(0)},
      {"bitshift", {D(9007199254740994), D(0)}, D(2)},
      {"bitshift", {D(-1), D(1)}, D(-2)},
      {"bitshift", {D(-3), D(-1)}, D(-1)},
      {"bitshift", {D(0.5), D(0)}, D(0)},
      {"bitshift", {D(2.5), D(0)}, D(2)},
      {"bitshift", {D(kNaN), D(0)}, D(0)},
      {"bitshift", {D(kInf), D(0)}, D(0)},
      {"bitshift", {D(kNaN), D(-53)}, D(9007199254739968)},
      {"bitshift", {D(-kInf), D(-53)}, D(-9007199254739968)},
      {"bitshift", {D(1.0000000000000001e+300), D(-53)}, D(9007199254739968)},
      {"bitshift", {D(1.152921504606847e+18), D(-53)}, D(128)},
      {"bitshift", {D(1), D(52)}, D(4503599627370496)},
      {"bitshift", {D(1), D(53)}, D(0)},
      {"bitshift", {D(-3), D(52)}, D(-4503599627370496)},
      {"bitshift", {D(5), D(1099511627776)}, D(5)},
      {"bitshift", {D(5), D(63)}, D(0)},
      {"bitshift", {D(-0.5), D(0)}, D(0)},
      {"bitshift", {D(-3), D(-64)}, D(-3)},
      {"bitshift", {D(-3), D(-65)}, D(-1)},
      {"bitshift", {D(4503599627370496), D(-64)}, D(4503599627370496)},
      {"bitshift", {D(1), D(32)}, D(4294967296)},
      {"bitshift", {D(1), D(64)}, D(0)},
      {"bitshift", {D(12), Lit(-2)}, D(3)},
      {"bitshift", {D(3), D(-100)}, D(0)},
      {"bitshift", {S(1), D(1)}, S(2)},
      {"bitshift", {S(8388608), D(0)}, S(8388608)},
      {"bitshift", {S(16777216), D(0)}, S(0)},
      {"bitshift", {S(-1), D(1)}, S(-2)},
      {"bitshift", {S(2.5), D(0)}, S(2)},
      {"bitshift", {S(kNaN), D(0)}, S(0)},
      {"bitshift", {S(1), D(23)}, S(8388608)},
      {"bitshift", {S(1), D(24)}, S(0)},
      {"bitshift", {S(8388608), D(-64)}, S(8388608)},
      {"bitshift", {S(-3), D(-65)}, S(-1)},
      {"bitshift", {S(100), D(-31)}, S(0)},
      {"bitshift", {S(1), D(31)}, S(0)},
      {"bitshift", {S(1), D(32)}, S(0)},
  };
}

// Octave's values of the complex functions it computes with the C library (asin and acos of a
// value on the cut beyond 1 with its own side of the cut, the conjugate of C99's), measured with
// octave-cli 7: near the branch cuts and points, signed zeros, huge and tiny parts, near |z| = 1.
inline std::vector<Case> octaveComplexFunctionCases() {
  // An explicit 0 asks for the very digits listed. For 0.6 + 0.8i the magnitude rounds to 1, whose
  // logarithm is 0, but the expected real part is 2.2204460492503132e-17, so the logarithm cannot
  // be taken from the rounded magnitude. Pairs such as asin of 2 + 0i and 2 - 0i differ in one
  // sign bit of the input and in the sign of the result; they share a signature, so one kernel has
  // to tell them apart.
  return {
      {"log", {CD(1e+308, 1e+308)}, CD(709.54278223244603, 0.78539816339744828), 0},
      {"log",
       {CD(-9.9999999999999694e-311, 9.9999999999999694e-311)},
       CD(-713.45480523787421, 2.3561944901923448),
       0},
      {"log",
       {CD(0.59999999999999998, 0.80000000000000004)},
       CD(2.2204460492503132e-17, 0.9272952180016123),
       0},
      {"log", {CD(1, 1e-10)}, CD(5.0000000000000005e-21, 1e-10), 0},
      {"log", {CD(-1, -0.0)}, CD(0, -3.1415926535897931), 0},
      {"log", {CD(9.9999999999999998e-201, 1)}, CD(0, 1.5707963267948966), 0},
      {"log",
       {CD(0.99999999989999999, 1.0000000000000001e-05)},
       CD(-5.0000008271537087e-11, 1.0000000000666668e-05),
       0},
      {"log2", {CD(0, 4)}, CD(2, 2.2661800709135971), 0},
      {"log2", {CD(0, kInf)}, CD(kInf, 2.2661800709135971), 0},
      {"log2", {CD(-8, -0.0)}, CD(3, -4.5323601418271942), 0},
      {"log10", {CD(-1e-300, 0)}, CD(-299.99999999999994, 1.3643763538418412), 0},
      {"log10", {CD(3, 4)}, CD(0.69897000433601875, 0.4027191962733731), 0},
      {"tan", {CD(1, 1)}, CD(0.2717525853195118, 1.0839233273386946), kTight},
      {"tan", {CD(1e-300, 1e-300)}, CD(1e-300, 1e-300), 0},
      {"tan", {CD(0, 800)}, CD(0, 1), 0},
      {"tan", {CD(-0.0, -800)}, CD(-0.0, -1), 0},
      {"tan", {CD(1.5707963267948966, 0)}, CD(16331239353195370, 0), 0},
      {"tan", {CD(1.5707963267948966, 1e-10)}, CD(6123.2339957344693, 9999999999.9962502), 0},
      {"tan", {CD(100, 2)}, CD(-0.031418747446819523, 0.98181343168759527), kTight},
      {"tan",
       {CD(1.0000000000000001e+300, 1)},
       CD(0.27485513213834784, 1.0591432840170196),
       kTight},
      {"tanh", {CD(1, 1)}, CD(1.0839233273386946, 0.2717525853195118), kTight},
      {"tanh", {CD(-800, 0.5)}, CD(-1, 0), 0},
      {"tanh", {CD(0.5, 1.5707963267948966)}, CD(2.1639534137386525, 2.2549999404121241e-16), 0},
      {"tanh", {CD(1e-10, 1.5707963267948966)}, CD(9999999999.9962502, 6123.2339957344693), 0},
      {"tanh", {CD(-0.0, 0)}, CD(-0.0, 0), 0},
      {"tanh", {CD(20, -3)}, CD(1, 2.374112041535652e-18), 0},
      {"tanh",
       {CD(0.10000000000000001, 1.0000000000000001e+300)},
       CD(0.29512532112441447, 1.3796375479082719),
       kTight},
      {"asin", {CD(2, 0)}, CD(1.5707963267948966, -1.3169578969248166), 0},
      {"asin", {CD(2, -0.0)}, CD(1.5707963267948966, 1.3169578969248166), 0},
      {"asin", {CD(-2, 0)}, CD(-1.5707963267948966, 1.3169578969248166), 0},
      {"asin", {CD(-2, -0.0)}, CD(-1.5707963267948966, -1.3169578969248166), 0},
      {"asin", {CD(1, 1)}, CD(0.66623943249251527, 1.0612750619050357), kTight},
      {"asin",
       {CD(1.0000000000000001e+300, 1.0000000000000001e+300)},
       CD(0.78539816339744828, 691.81524866905352),
       0},
      {"asin", {CD(1, 1e-300)}, CD(1.5707963267948966, 1e-150), 0},
      {"asin",
       {CD(0.5, 9.9999999999999998e-201)},
       CD(0.52359877559829893, 1.1547005383792516e-200),
       0},
      {"asin", {CD(-1e-300, 1e-300)}, CD(-1e-300, 1e-300), 0},
      {"asin",
       {CD(0.99999990000000005, 1.0000000000000001e-09)},
       CD(1.5703491076057925, 2.2360400843632302e-06),
       0},
      {"asin",
       {CD(1.0000001000000001, 1.0000000000000001e-09)},
       CD(1.5707940907549254, 0.00044721918189912966),
       kTight},
      {"acos", {CD(2, 0)}, CD(0, 1.3169578969248166), 0},
      {"acos", {CD(2, -0.0)}, CD(0, -1.3169578969248166), 0},
      {"acos", {CD(-2, 0)}, CD(3.1415926535897931, -1.3169578969248166), 0},
      {"acos", {CD(-2, -0.0)}, CD(3.1415926535897931, 1.3169578969248166), 0},
      {"acos", {CD(1, 1)}, CD(0.90455689430238129, -1.0612750619050357), kTight},
      {"acos", {CD(1e-300, 1e-300)}, CD(1.5707963267948966, -1e-300), 0},
      {"acos",
       {CD(-1.0000000000000001e+300, 1.0000000000000001e+300)},
       CD(2.3561944901923448, -691.81524866905352),
       0},
      {"acos", {CD(1, 1e-300)}, CD(1e-150, -1e-150), 0},
      {"acos", {CD(0, -3)}, CD(1.5707963267948966, 1.8184464592320668), 0},
      {"atan", {CD(0, 2)}, CD(1.5707963267948966, 0.54930614433405489), 0},
      {"atan", {CD(-0.0, 2)}, CD(-1.5707963267948966, 0.54930614433405489), 0},
      {"atan", {CD(0, -2)}, CD(1.5707963267948966, -0.54930614433405489), 0},
      {"atan", {CD(1, 1)}, CD(1.0172219678978514, 0.40235947810852507), 0},
      {"atan",
       {CD(1.0000000000000001e+300, 1.0000000000000001e+300)},
       CD(1.5707963267948966, 4.9999999999999993e-301),
       0},
      {"atan", {CD(1e-300, 1e-300)}, CD(1e-300, 1e-300), 0},
      {"atan", {CD(1e-10, 1)}, CD(0.78539816342244828, 11.8594990552502), 0},
      {"atan", {CD(0.5, -1.0000000000000001e+300)}, CD(1.5707963267948966, -1e-300), 0},
      {"atan",
       {CD(-9.9999999999999995e-21, 0.99999998999999995)},
       CD(-4.9999999998762025e-13, 9.5569139572437756),
       kTight},
      {"asinh", {CD(0, 2)}, CD(1.3169578969248166, 1.5707963267948966), 0},
      {"asinh", {CD(-0.0, -2)}, CD(-1.3169578969248166, -1.5707963267948966), 0},
      {"asinh", {CD(1, 1)}, CD(1.0612750619050357, 0.66623943249251527), kTight},
      {"asinh",
       {CD(1.0000000000000001e+300, -1.0000000000000001e+300)},
       CD(691.81524866905352, -0.78539816339744828),
       0},
      {"asinh", {CD(1e-300, 1)}, CD(1e-150, 1.5707963267948966), 0},
      {"acosh", {CD(0.5, -0.0)}, CD(0, -1.0471975511965976), kTight},
      {"acosh", {CD(-2, 0)}, CD(1.3169578969248166, 3.1415926535897931), 0},
      {"acosh", {CD(-2, -0.0)}, CD(1.3169578969248166, -3.1415926535897931), 0},
      {"acosh", {CD(1, 1)}, CD(1.0612750619050357, 0.90455689430238129), kTight},
      {"acosh", {CD(1.0000000000000001e+300, 1e-300)}, CD(691.46867507877357, 0), 0},
      {"acosh", {CD(1, 0)}, CD(0, 0), 0},
      {"atanh", {CD(2, 0)}, CD(0.54930614433405489, 1.5707963267948966), 0},
      {"atanh", {CD(2, -0.0)}, CD(0.54930614433405489, -1.5707963267948966), 0},
      {"atanh", {CD(1, 0)}, CD(kInf, 0), 0},
      // C99's sign: Octave narrows a zero imaginary part of -1 <= x <= 1 to +0
      {"atanh", {CD(-1, -0.0)}, CD(-kInf, -0.0), 0},
      {"atanh", {CD(0.5, 0.5)}, CD(0.40235947810852507, 0.5535743588970452), 0},
      {"atanh", {CD(1, 1e-300)}, CD(345.73433753938679, 0.78539816339744828), 0},
      {"atanh", {CD(1.0000000000000001e+300, 1)}, CD(1e-300, 1.5707963267948966), 0},
      {"log",
       {CS(0.60000002384185791, 0.80000001192092896)},
       CS(2.3841858265427618e-08, 0.92729520797729492),
       0},
      {"tan", {CS(1, 1)}, CS(0.27175256609916687, 1.0839232206344604), kSingle},
      {"tanh", {CS(-20, 0.5)}, CS(-1, 7.1497339702408696e-18), 0},
      {"asin", {CS(2, 0)}, CS(1.5707963705062866, -1.316957950592041), 0},
      {"asin", {CS(1, 1)}, CS(0.66623944044113159, 1.0612751245498657), 0},
      {"acos", {CS(-2, 0)}, CS(3.1415927410125732, -1.316957950592041), 0},
      {"atan", {CS(0, 2)}, CS(1.5707963705062866, 0.54930615425109863), 0},
      {"asinh", {CS(0, 2)}, CS(1.316957950592041, 1.5707963705062866), 0},
      {"acosh", {CS(-2, 0)}, CS(1.316957950592041, 3.1415927410125732), 0},
      {"atanh", {CS(0.5, 0.5)}, CS(0.4023594856262207, 0.55357438325881958), 0},
      {"log2", {CS(0, 4)}, CS(2, 2.2661800384521484), 0},
      {"log10", {CS(0, 100)}, CS(2, 0.68218821287155151), 0},
      // log1p and expm1 by Octave's own formulas (a result whose imaginary parts are all zero
      // Octave makes real)
      {"log1p", {CD(1e-10, 1e-10)}, CD(1e-10, 9.9999999989999997e-11), 0},
      {"log1p",
       {CD(-0.5, 0.29999999999999999)},
       CD(-0.53940483068596512, 0.54041950027058416),
       kTight},
      {"log1p",
       {CD(-0.20000000000000001, 0.59999999999999998)},
       CD(2.2204460492503132e-17, 0.64350110879328437),
       0},
      {"log1p", {CD(-2, -0.0)}, CD(0, 3.1415926535897931), 0},
      {"log1p", {CD(-1, 0)}, CD(-kInf, 0), 0},
      {"log1p", {CD(3, 4)}, CD(1.7328679513998633, 0.78539816339744828), 0},
      {"log1p",
       {CD(1.0000000000000001e+300, 1.0000000000000001e+300)},
       CD(691.12210148849363, 0.78539816339744828),
       0},
      {"log1p",
       {CD(0.40000000000000002, -0.48999999999999999)},
       CD(0.39425140693834904, -0.33667481938672722),
       0},
      {"expm1", {CD(1e-10, 1e-10)}, CD(1e-10, 1.0000000001000001e-10), 0},
      {"expm1", {CD(0.5, 2)}, CD(-1.6861101411498431, 1.4991780090003948), 0},
      {"expm1",
       {CD(0.29999999999999999, -0.40000000000000002)},
       CD(0.24330229506950257, -0.52565977919697882),
       0},
      {"expm1", {CD(-800, 1)}, CD(-1, 0), 0},
      {"expm1", {CD(2, 3)}, CD(-8.3151100949011028, 1.0427436562359045), 0},
      {"expm1", {CD(1e-300, -1e-300)}, CD(1e-300, -1e-300), 0},
      {"log1p", {CS(0.25, -0.125)}, CS(0.22811873257160187, -0.099668651819229126), 0},
      {"expm1", {CS(0.5, 0.25)}, CS(0.59746652841567993, 0.40790015459060669), 0},
      {"expm1", {CS(1, 2)}, CS(-2.13120436668396, 2.471726655960083), kSingle},
  };
}

// Collects the tables into one list. makeGroups keeps pointers into the vector it is given, so a
// caller has to hold this result in a variable that outlives the groups, and must not add to it or
// sort it meanwhile.
inline std::vector<Case> allCases() {
  std::vector<Case> all;
  // The order of the tables decides the order of the groups, because makeGroups numbers a
  // signature when it first meets it. The type argument of specialValueCases and the two builders
  // passed to it must name the same precision. The double call passes 0 for quotients, which makes
  // them exact.
  for (auto part : {integerCases(), floatingCases(), comparisonCases(), complexCases(),
                    specialValueCases<double>(CD, D, kTight, 0),
                    // single quotients round otherwise than the host's, which computes in double
                    specialValueCases<float>(CS, S, kSingle, kSingle), conversionCases(),
                    octaveFunctionCases(), octaveComplexFunctionCases()}) {
    all.insert(all.end(), part.begin(), part.end());
  }
  return all;
}

// ---- Kernels: the cases of one operation and signature share one ----

inline std::string describe(const Typed& t) {
  std::ostringstream text;
  // 17 significant digits tell any two doubles apart. With the default of 6 a failure by one unit
  // in the last place would print the same number as result and expectation.
  text.precision(17);
  // A constant has no class worth printing, as it is part of the kernel's text and not an element
  // of a buffer.
  if (t.literal) {
    text << "constant " << t.re;
    return text.str();
  }
  text << getKORVEXTypename(t.type.classID, t.type.complexity)
       << (t.type.complexity != hvReal ? " complex " : " ");
  if (t.type.classID == hvDouble || t.type.classID == hvSingle) {
    text << t.re;
    if (t.type.complexity != hvReal) {
      // The sign is read from the sign bit and the magnitude printed without it, so 1 - 0i and 1 +
      // 0i look different in a message. A test for im < 0 would print both with a plus, just where
      // an exact case fails on the sign of a zero.
      text << (std::signbit(t.im) ? " - " : " + ") << std::abs(t.im) << "i";
    }
  } else if (isSigned(t.type.classID)) {
    // As a long long, an int8 value prints as a number; streamed as a std::int8_t it would come
    // out as a character.
    text << t.i;
  } else {
    // Unsigned integers and logicals end here, so true prints as 1, and a logical byte that is
    // neither 0 nor 1 shows its actual number.
    text << t.u;
  }
  return text.str();
}

// Two cases with the same key can run as two elements of one kernel. The key therefore holds
// whatever shapes the kernel: the operation, the result's type, the arguments' types and the
// values of constants. Values of data arguments stay out. The result's type is needed because the
// arguments do not settle it: a cast from double appears with int8, int32 and other targets.
inline std::string signatureOf(const Case& c) {
  std::ostringstream key;
  // Constants must not be rounded together. At the default 6 digits 1 and 1.0000001 would give one
  // key, and the kernel, written with the first case's constant, would then be checked against the
  // other case's result.
  key.precision(17);
  // The separators keep neighbouring numbers from running into each other, so that class 1 with
  // complexity 2 cannot read like a class 12.
  key << c.op << '/' << c.expected.type.classID << '.' << c.expected.type.complexity;
  for (const auto& a : c.args) {
    key << '/' << a.type.classID << '.' << a.type.complexity;
    // I8(120) + Lit(3) and I8(126) + Lit(3) share a key and become two elements of one kernel,
    // while I8 + Lit(2.5) gets a kernel of its own. D(3) and Lit(3) have the same class and are
    // told apart by this suffix.
    if (a.literal) key << '=' << a.re;
  }
  return key.str();
}

// The bytes of one element, which is also the distance between neighbouring elements in a buffer.
// It has to agree with what store writes and load reads, or the elements would overlap or drift
// apart.
inline std::size_t sizeOf(Ty t) {
  // Maps the numeric value of a class ID to the bytes of one real element. A class that is added
  // to store and load needs an entry here as well.
  static const std::map<int, std::size_t> sizes = {
      {3, 1}, {6, 8}, {7, 4}, {8, 1}, {9, 1}, {10, 2}, {11, 2}, {12, 4}, {13, 4}, {14, 8}, {15, 8}};
  // at throws std::out_of_range for a class missing from the map, where operator[] would not
  // compile on a const map. A complex element is its two parts side by side, so it takes twice the
  // size: 16 bytes for double and 8 for single.
  return sizes.at(t.classID) * (t.complexity != hvReal ? 2 : 1);
}

// Copies the bytes because the address comes from a byte buffer, where writing through a cast T
// pointer would break the aliasing rules. The number of bytes is sizeof(T), so callers name T:
// left to deduction, v.i would write 8 bytes over the neighbours of an int8 element.
template <class T>
inline void put(unsigned char* at, T value) {
  std::memcpy(at, &value, sizeof value);
}
// The counterpart of put. T appears in no parameter, so it always has to be named, and it decides
// how many bytes are read.
template <class T>
inline T get(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Writes one element as a kernel reads it, taking the value from the field that the class calls
// for and covering sizeOf(v.type) bytes. The caller provides the room. load is its mirror, so a
// change of layout has to be made in both.
inline void store(unsigned char* at, const Typed& v) {
  switch (v.type.classID) {
    case hvLogical:
      put<bool>(at, v.u != 0);
      break;
    case hvDouble:
      put<double>(at, v.re);
      // The imaginary part follows the real one directly, 8 bytes on for double and 4 for single.
      // For a real value this write must not happen, since those bytes belong to the next element.
      if (v.type.complexity != hvReal) put<double>(at + 8, v.im);
      break;
    case hvSingle:
      // The narrowing rounds to the nearest float, so a table value that is already a float, like
      // S(0.1F), reaches the kernel unchanged.
      put<float>(at, static_cast<float>(v.re));
      if (v.type.complexity != hvReal) put<float>(at + 4, static_cast<float>(v.im));
      break;
    case hvInt8:
      put<std::int8_t>(at, static_cast<std::int8_t>(v.i));
      break;
    case hvUInt8:
      put<std::uint8_t>(at, static_cast<std::uint8_t>(v.u));
      break;
    case hvInt16:
      put<std::int16_t>(at, static_cast<std::int16_t>(v.i));
      break;
    case hvUInt16:
      put<std::uint16_t>(at, static_cast<std::uint16_t>(v.u));
      break;
    case hvInt32:
      put<std::int32_t>(at, static_cast<std::int32_t>(v.i));
      break;
    case hvUInt32:
      put<std::uint32_t>(at, static_cast<std::uint32_t>(v.u));
      break;
    case hvInt64:
      put<std::int64_t>(at, v.i);
      break;
    case hvUInt64:
      put<std::uint64_t>(at, v.u);
      break;
    default:
      // FAIL records the failure and returns from the function, which compiles only because store
      // returns void. The caller is not stopped by it and carries on with the element unwritten.
      FAIL() << "no class " << v.type.classID;
  }
}

// Reads one element back into the field that describe and matches look at for its class. The type
// has to come from the caller, since the bytes say nothing about it.
inline Typed load(const unsigned char* at, Ty type) {
  // Sets the type alone; the value fields keep their defaults of zero and the result is not a
  // literal.
  Typed v{type};
  switch (type.classID) {
    case hvLogical:
      // Read as a number and not as bool, because a bool object holding a byte other than 0 or 1
      // is undefined behaviour. The filler 0xA5 from buffersFor thus shows up as 165 and matches
      // neither true nor false.
      v.u = get<unsigned char>(at);
      break;
    case hvDouble:
      v.re = get<double>(at);
      if (type.complexity != hvReal) v.im = get<double>(at + 8);
      break;
    case hvSingle:
      // Widening to double is exact, so a later comparison in double still compares the float the
      // kernel stored.
      v.re = get<float>(at);
      if (type.complexity != hvReal) v.im = get<float>(at + 4);
      break;
    case hvInt8:
      v.i = get<std::int8_t>(at);
      break;
    case hvUInt8:
      v.u = get<std::uint8_t>(at);
      break;
    case hvInt16:
      v.i = get<std::int16_t>(at);
      break;
    case hvUInt16:
      v.u = get<std::uint16_t>(at);
      break;
    case hvInt32:
      v.i = get<std::int32_t>(at);
      break;
    case hvUInt32:
      v.u = get<std::uint32_t>(at);
      break;
    case hvInt64:
      v.i = get<std::int64_t>(at);
      break;
    default:
      // hvUInt64 is handled here. A class without a case of its own lands here too, because a
      // function that returns a value cannot use FAIL as store does.
      v.u = get<std::uint64_t>(at);
      break;
  }
  return v;
}

// A NaN matches any NaN; an exact case's zero also has the expected sign.
inline bool close(double got, double expected, double tolerance) {
  // This has to come first, since a NaN is unequal to everything, itself included. The opposite
  // case needs no test: a NaN result for an expected number makes each comparison below false.
  if (std::isnan(expected)) return std::isnan(got);
  // -0.0 == 0.0 is true, so the signs are compared separately. With a positive tolerance a zero of
  // either sign is accepted.
  if (tolerance == 0 && expected == 0)
    return got == 0 && std::signbit(got) == std::signbit(expected);
  // Infinity must not reach the last line. There the allowance would be infinite and so would the
  // difference from a finite result, and infinity <= infinity would let any finite number pass.
  if (tolerance == 0 || std::isinf(expected)) return got == expected;
  // The allowance grows with the expected value above 1 and stays at the plain tolerance below it.
  // For erfinv of -0.9999999999999999 Octave's -5.8635847445 and the true -5.8635847488 are 4.2e-9
  // apart; a tolerance of 1e-9 allows 5.9e-9 there, so the accurate result passes both entries.
  // For an expected 0.5 the same tolerance allows 1e-9.
  return std::abs(got - expected) <= tolerance * std::max(1.0, std::abs(expected));
}

// Compares by the class of the expected value, which is also the class got was loaded with.
// Singles are compared as doubles, so an exact single case needs an expected value that is itself
// a float.
inline bool matches(const Typed& got, const Case& c) {
  const Typed& e = c.expected;
  if (e.type.classID == hvDouble || e.type.classID == hvSingle) {
    return close(got.re, e.re, c.tolerance) &&
           (e.type.complexity == hvReal || close(got.im, e.im, c.tolerance));
  }
  // Integers and logicals have to be equal, whatever the case's tolerance says. The field is
  // chosen as load chose it, because the other one is zero on both sides and would always match.
  return isSigned(e.type.classID) ? got.i == e.i : got.u == e.u;
}

// One kernel: its cases and the nodes it is written from.
struct Group {
  // Points into the vector given to makeGroups, which must outlive the group. The order counts:
  // case k is element k of each buffer in buffersFor, and checkResults reads its result from the
  // same place.
  std::vector<const Case*> cases;
  std::vector<std::size_t> dataArgs;  // positions of the arguments that are data inputs
  // Owned through a pointer, so the function stays at one address when the vector of groups grows
  // and moves its elements. It also makes a Group movable but not copyable.
  std::unique_ptr<SimpleFunction> function;
  // One function written for three targets, so the same cases and buffers can be run on each and
  // checked by the same rules.
  gk::KernelSource cpp, cuda, opencl;
};

// Works in two passes. The first sorts the cases by signature, and the second builds the
// expression and the kernel texts for each group from its first case. The groups come out in the
// order in which their signatures first appear, not in the order of the keys.
inline std::vector<Group> makeGroups(const std::vector<Case>& cases) {
  // Keeps positions and not pointers, because groups reallocates as it grows.
  std::map<std::string, std::size_t> index;
  std::vector<Group> groups;
  for (const Case& c : cases) {
    // emplace inserts only when the key is new, and then the current size is the index the new
    // group is about to get. The first case gets 0 and a fresh group; a later case with the same
    // key finds the stored 0, the offered index is dropped, and no group is added.
    const auto found = index.emplace(signatureOf(c), groups.size());
    if (found.second) groups.emplace_back();
    // Takes the address of an element of the caller's vector, which works because the loop
    // variable is a reference. With a copy as the loop variable the pointers would dangle after
    // each step.
    groups[found.first->second].cases.push_back(&c);
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    Group& group = groups[g];
    // The first case can stand for the whole group: operation, types and constants are part of the
    // signature and so are the same in the others. Values of data arguments differ between cases
    // and are not used here.
    const Case& first = *group.cases.front();
    std::vector<Input> inputs;
    for (std::size_t a = 0; a < first.args.size(); ++a) {
      const Typed& arg = first.args[a];
      if (arg.literal) {
        // The constant becomes part of the kernel's text. This is correct for the other cases of
        // the group because its value is in their key.
        inputs.push_back(Literal::build(arg.re));
      } else {
        inputs.push_back(Data::build(arg.type.classID, arg.type.complexity, true));
        // Records the position among the arguments, not among the inputs. For 1 - U8(3) with a
        // literal 1, dataArgs is {1}: the kernel's one input buffer is filled from args[1].
        group.dataArgs.push_back(a);
      }
    }
    // A conversion requires its input's class, as the normalisation makes it; the others are
    // written as given, without normalising.
    const Ty required = std::string(first.op) == "cast" ? first.args[0].type : first.expected.type;
    // The operation carries the required type and the node the result's type. They differ for a
    // cast: from double 2.5 to int8 the operation requires double and the node is int8. For a
    // comparison of int64 with double both are logical, and the operands keep their own classes.
    auto root = Closure::build(Operation(first.op, required.classID, required.complexity), inputs,
                               first.expected.type.classID, first.expected.type.complexity, true);
    group.function =
        std::make_unique<SimpleFunction>(std::vector<boost::shared_ptr<Closure>>{root, root});
    group.cpp = gk::writeKernel(*group.function, gk::Target::cpp);
    // Every other CUDA kernel takes the 32-bit index.
    gk::KernelOptions options;
    // Groups 1, 3, 5 and so on get the 32-bit index, and 0, 2, 4 do not. A group's share depends
    // on its number, so a new signature early in the tables switches the index width of the groups
    // after it.
    options.index32 = g % 2 == 1;
    group.cuda = gk::writeKernel(*group.function, gk::Target::cuda, options);
    group.opencl = gk::writeKernel(*group.function, gk::Target::opencl);
  }
  return groups;
}

// The buffers of one run of a group.
struct Buffers {
  // The first index is the buffer, the second the byte. inputs has one entry for each data
  // argument, in the order of dataArgs, and is empty for a group whose arguments are all
  // constants.
  std::vector<std::vector<unsigned char>> outputs, inputs;
  // These and inputPointers refer to the storage of the vectors above. Moving a Buffers keeps them
  // valid, since the storage moves along, but a copy would still point into the original.
  std::vector<void*> outputPointers;
  std::vector<const void*> inputPointers;
};

// Lays the cases of a group side by side, so that one run over n elements evaluates n cases. Each
// call makes fresh buffers, and a run on one target therefore does not see the results of another.
inline Buffers buffersFor(const Group& group) {
  Buffers b;
  const std::size_t n = group.cases.size();
  const Case& first = *group.cases.front();
  // The fill pattern exposes elements a kernel leaves unwritten: a uint8 would read 165, where a
  // buffer of zeros would pass a case that expects 0. The 16 bytes after the last element are room
  // that checkResults does not read.
  b.outputs.emplace_back(n * sizeOf(first.expected.type) + 16, 0xA5);
  for (const std::size_t a : group.dataArgs) {
    const std::size_t size = sizeOf(first.args[a].type);
    b.inputs.emplace_back(n * size + 16);
    // Element k of each input comes from case k, at k times the element size. Using another order
    // for one of the inputs would pair arguments of different cases.
    for (std::size_t k = 0; k < n; ++k)
      store(b.inputs.back().data() + k * size, group.cases[k]->args[a]);
  }
  for (auto& o : b.outputs) b.outputPointers.push_back(o.data());
  for (auto& i : b.inputs) b.inputPointers.push_back(i.data());
  return b;
}

// Checks the results of a finished run against the table. The buffers must come from buffersFor
// for the same group, as the element positions are derived from its cases; how is put in front of
// each message to tell the runs apart.
inline void checkResults(const Group& group, const Buffers& b, const char* how) {
  // The result's type is part of the signature, so one type serves for reading all the elements.
  const Ty type = group.cases.front()->expected.type;
  for (std::size_t k = 0; k < group.cases.size(); ++k) {
    const Case& c = *group.cases[k];
    const Typed got = load(b.outputs[0].data() + k * sizeOf(type), type);
    std::string args;
    // The comma is added once there is text before it, so a function of one argument prints as
    // sqrt(double 2), without a stray separator.
    for (const auto& a : c.args) args += (args.empty() ? "" : ", ") + describe(a);
    // EXPECT and not ASSERT, so a wrong element is reported and the loop goes on: one run lists
    // all the failing cases of the group.
    EXPECT_TRUE(matches(got, c)) << how << ": " << c.op << "(" << args << ") gave " << describe(got)
                                 << ", expected " << describe(c.expected);
  }
}

}  // namespace element_cases
