// Internal: every operation of the reference element library, a row each, written once. The table
// of operations (operations.hpp), the interpreter's enumerations and loops (interpret/loops.hpp)
// and the tests are expanded from it, so none can know an operation the others do not; the
// library's texts (common.hpp, opencl_library.cl) are held to it by tests.
//
//   #define NAME(name, ...) #name,
//   const char* const names[] = {GPUCOMPILER_KERNEL_OPERATIONS(NAME, NAME)};
//   #undef NAME
#pragma once

// U(...) for a row of one input, B(...) for a row of two, with the columns:
//   name        the name closures call it by
//   object      the C++ and CUDA library's function object: the name, with a "_" where C++
//               reserves the name
//   part        the part of the C++ and CUDA text that defines it (common.hpp's
//               GPUCOMPILER_KERNEL_NEEDS_<part>); the parts are numbered in the order of the list
//   accepts     anyValue or realValues (operations.hpp, Accepts)
//   result      the class of the result (Result)
//   complexity  whether the result is complex (Complexity)
//   rounding    kExact: an integer result is computed exactly; kViaDouble: in double, then rounded
//   needs       the other parts of the C++ and CUDA text and the rounded functions it calls ...
//   cxNeeds     ... and what it calls more for complex values
//   host        the name of the host language's function of the same meaning
// An operation's rows of two arities stand one after the other. An expansion names the columns it
// reads and ends with "..." for the rest, so that a new column at the end changes only the
// expansions that read it.
// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a list for other macros to expand
#define GPUCOMPILER_KERNEL_OPERATIONS(U, B)                                                       \
  B(plus, plus, plus, anyValue, arithmetic, ofInputs, kExact, 0, 0, plus)                         \
  B(minus, minus, minus, anyValue, arithmetic, ofInputs, kExact, 0, 0, minus)                     \
  B(times, times, times, anyValue, arithmetic, ofInputs, kExact, 0, 0, times)                     \
  B(rdivide, rdivide, rdivide, anyValue, arithmetic, ofInputs, kExact, 0, 0, rdivide)             \
  B(ldivide, ldivide, ldivide, anyValue, arithmetic, ofInputs, kExact, 0, 0, ldivide)             \
  B(power, power, power, anyValue, arithmetic, ofInputs, kExact, math("pow"), kCxExp | kCxLog,    \
    power)                                                                                        \
  B(mod, mod, mod, realValues, arithmetic, ofInputs, kExact, 0, 0, mod)                           \
  B(rem, rem, rem, realValues, arithmetic, ofInputs, kExact, 0, 0, rem)                           \
  B(atan2, atan2, atan2, realValues, arithmetic, ofInputs, kViaDouble, math("atan2"), 0, atan2)   \
  B(hypot, hypot, hypot, realValues, arithmetic, ofInputs, kViaDouble, math("hypot"), 0, hypot)   \
  B(max, max, extreme, anyValue, arithmetic, ofInputs, kExact, 0, kCxAbs | math("atan2"), max)    \
  B(min, min, extreme, anyValue, arithmetic, ofInputs, kExact, 0, kCxAbs | math("atan2"), min)    \
  U(sqrt, sqrt, sqrt, anyValue, ofInput, ofInputs, kViaDouble, 0, kCxAbs, sqrt)                   \
  U(exp, exp, exp, anyValue, ofInput, ofInputs, kViaDouble, math("exp"), kCxExp, exp)             \
  U(log, log, log, anyValue, ofInput, ofInputs, kViaDouble, math("log"), kCxLog, log)             \
  U(log2, log2, logbase, anyValue, ofInput, ofInputs, kViaDouble, math("log2"), kCxLog, log2)     \
  U(log10, log10, logbase, anyValue, ofInput, ofInputs, kViaDouble, math("log10"), kCxLog, log10) \
  U(sin, sin, sin, anyValue, ofInput, ofInputs, kViaDouble, math("sin"), kCxTrig, sin)            \
  U(cos, cos, cos, anyValue, ofInput, ofInputs, kViaDouble, math("cos"), kCxTrig, cos)            \
  U(tan, tan, tan, anyValue, ofInput, ofInputs, kViaDouble, math("tan"), kCxTanh, tan)            \
  U(asin, asin, asin, anyValue, ofInput, ofInputs, kViaDouble, math("asin"), kCxArc, asin)        \
  U(acos, acos, acos, anyValue, ofInput, ofInputs, kViaDouble, math("acos"), kCxArc, acos)        \
  U(atan, atan, atan, anyValue, ofInput, ofInputs, kViaDouble, math("atan"), kCxLog, atan)        \
  U(sinh, sinh, sinh, anyValue, ofInput, ofInputs, kViaDouble, math("sinh"), kCxTrig, sinh)       \
  U(cosh, cosh, cosh, anyValue, ofInput, ofInputs, kViaDouble, math("cosh"), kCxTrig, cosh)       \
  U(tanh, tanh, tanh, anyValue, ofInput, ofInputs, kViaDouble, math("tanh"), kCxTanh, tanh)       \
  U(floor, floor, floor, anyValue, ofInput, ofInputs, kExact, 0, 0, floor)                        \
  U(ceil, ceil, ceil, anyValue, ofInput, ofInputs, kExact, 0, 0, ceil)                            \
  U(round, round, round, anyValue, ofInput, ofInputs, kExact, 0, 0, round)                        \
  U(fix, fix, fix, anyValue, ofInput, ofInputs, kExact, 0, 0, fix)                                \
  U(uplus, uplus, uplus, anyValue, ofInput, ofInputs, kExact, 0, 0, uplus)                        \
  U(uminus, uminus, uminus, anyValue, ofInput, ofInputs, kExact, 0, 0, uminus)                    \
  U(abs, abs, abs, anyValue, ofInput, real, kExact, 0, kCxAbs, abs)                               \
  U(real, real, real, anyValue, ofInput, real, kExact, 0, 0, real)                                \
  U(conj, conj, conj, anyValue, ofInput, ofInputs, kExact, 0, 0, conj)                            \
  U(sign, sign, sign, anyValue, ofInput, ofInputs, kExact, 0, kCxAbs, sign)                       \
  U(imag, imag, imag, anyValue, ofInput, real, kExact, 0, 0, imag)                                \
  U(angle, angle, angle, anyValue, ofInput, real, kViaDouble, math("atan2"), 0, angle)            \
  B(eq, eq, compare, anyValue, equality, real, kExact, part("order"), 0, eq)                      \
  B(ne, ne, compare, anyValue, equality, real, kExact, part("order"), 0, ne)                      \
  B(lt, lt, compare, anyValue, order, real, kExact, part("order"), 0, lt)                         \
  B(le, le, compare, anyValue, order, real, kExact, part("order"), 0, le)                         \
  B(gt, gt, compare, anyValue, order, real, kExact, part("order"), 0, gt)                         \
  B(ge, ge, compare, anyValue, order, real, kExact, part("order"), 0, ge)                         \
  B(and, and_, logical, anyValue, truth, real, kExact, 0, 0, and)                                 \
  B(or, or_, logical, anyValue, truth, real, kExact, 0, 0, or)                                    \
  B(xor, xor_, logical, anyValue, truth, real, kExact, 0, 0, xor)                                 \
  U(not, not_, logical, anyValue, truth, real, kExact, 0, 0, not )                                \
  U(isnan, isnan, tests, anyValue, test, real, kExact, 0, 0, isnan)                               \
  U(isinf, isinf, tests, anyValue, test, real, kExact, 0, 0, isinf)                               \
  U(isfinite, isfinite, tests, anyValue, test, real, kExact, 0, 0, isfinite)                      \
  U(complex, complex, complex, anyValue, complexPart, swapped, kExact, 0, 0, complex)             \
  B(complex, complex, complex, realValues, complexPart, complex, kExact, 0, 0, complex)           \
  U(gamma, gamma, special, realValues, ofInput, ofInputs, kViaDouble, 0, 0, gamma)                \
  U(gammaln, gammaln, special, realValues, ofInput, ofInputs, kViaDouble, 0, 0, gammaln)          \
  U(erf, erf, special, realValues, ofInput, ofInputs, kViaDouble, 0, 0, erf)                      \
  U(erfc, erfc, special, realValues, ofInput, ofInputs, kViaDouble, 0, 0, erfc)                   \
  U(erfinv, erfinv, special, realValues, ofInput, ofInputs, kViaDouble, kErfInv, 0, erfinv)       \
  U(erfcinv, erfcinv, special, realValues, ofInput, ofInputs, kViaDouble, kErfInv, 0, erfcinv)    \
  U(log1p, log1p, elementary, anyValue, ofInput, ofInputs, kViaDouble, 0, kCxLog, log1p)          \
  U(expm1, expm1, elementary, anyValue, ofInput, ofInputs, kViaDouble, 0, kCxExpm1, expm1)        \
  U(asinh, asinh, elementary, anyValue, ofInput, ofInputs, kViaDouble, 0, kCxArc, asinh)          \
  U(acosh, acosh, elementary, anyValue, ofInput, ofInputs, kViaDouble, 0, kCxArc, acosh)          \
  U(atanh, atanh, elementary, anyValue, ofInput, ofInputs, kViaDouble, 0, kCxLog, atanh)          \
  U(cbrt, cbrt, elementary, realValues, ofInput, ofInputs, kViaDouble, 0, 0, cbrt)                \
  U(signbit, signbit, tests, realValues, test, real, kExact, 0, 0, signbit)                       \
  B(bitand, bitand_, bits, realValues, arithmetic, ofInputs, kExact, kIntegerBits, 0, bitand)     \
  B(bitor, bitor_, bits, realValues, arithmetic, ofInputs, kExact, kIntegerBits, 0, bitor)        \
  B(bitxor, bitxor, bits, realValues, arithmetic, ofInputs, kExact, kIntegerBits, 0, bitxor)      \
  B(bitshift, bitshift, bits, realValues, arithmetic, ofInputs, kExact, kIntegerBits, 0, bitshift)
