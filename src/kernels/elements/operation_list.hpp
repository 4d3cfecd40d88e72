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
//   accepts     anyValue or realValues (operations.hpp, Accepts)
//   result      the class of the result (Result)
//   complexity  whether the result is complex (Complexity)
//   rounding    kExact: an integer result is computed exactly; kViaDouble: in double, then rounded
//   needs       the parts of the C++ and CUDA text and the rounded functions it calls ...
//   cxNeeds     ... and what it calls more for complex values
//   host        the name of the host language's function of the same meaning
// An operation's rows of two arities stand one after the other. An expansion names the columns it
// reads and ends with "..." for the rest, so that a new column at the end changes only the
// expansions that read it. NOLINTNEXTLINE(cppcoreguidelines-macro-usage): a list for other macros
// to expand
#define GPUCOMPILER_KERNEL_OPERATIONS(U, B)                                                       \
  B(plus, plus, anyValue, arithmetic, ofInputs, kExact, part("plus"), 0, plus)                    \
  B(minus, minus, anyValue, arithmetic, ofInputs, kExact, part("minus"), 0, minus)                \
  B(times, times, anyValue, arithmetic, ofInputs, kExact, part("times"), 0, times)                \
  B(rdivide, rdivide, anyValue, arithmetic, ofInputs, kExact, part("rdivide"), 0, rdivide)        \
  B(ldivide, ldivide, anyValue, arithmetic, ofInputs, kExact, part("ldivide"), 0, ldivide)        \
  B(power, power, anyValue, arithmetic, ofInputs, kExact, part("power") | math("pow"),            \
    kCxExp | kCxLog, power)                                                                       \
  B(max, max, anyValue, arithmetic, ofInputs, kExact, part("extreme"), kCxAbs | math("atan2"),    \
    max)                                                                                          \
  B(min, min, anyValue, arithmetic, ofInputs, kExact, part("extreme"), kCxAbs | math("atan2"),    \
    min)                                                                                          \
  B(mod, mod, realValues, arithmetic, ofInputs, kExact, part("mod"), 0, mod)                      \
  B(rem, rem, realValues, arithmetic, ofInputs, kExact, part("rem"), 0, rem)                      \
  B(atan2, atan2, realValues, arithmetic, ofInputs, kViaDouble, part("atan2") | math("atan2"), 0, \
    atan2)                                                                                        \
  B(hypot, hypot, realValues, arithmetic, ofInputs, kViaDouble, part("hypot") | math("hypot"), 0, \
    hypot)                                                                                        \
  B(eq, eq, anyValue, equality, real, kExact, part("compare") | part("order"), 0, eq)             \
  B(ne, ne, anyValue, equality, real, kExact, part("compare") | part("order"), 0, ne)             \
  B(lt, lt, anyValue, order, real, kExact, part("compare") | part("order"), 0, lt)                \
  B(le, le, anyValue, order, real, kExact, part("compare") | part("order"), 0, le)                \
  B(gt, gt, anyValue, order, real, kExact, part("compare") | part("order"), 0, gt)                \
  B(ge, ge, anyValue, order, real, kExact, part("compare") | part("order"), 0, ge)                \
  B(and, and_, anyValue, truth, real, kExact, part("logical"), 0, and)                            \
  B(or, or_, anyValue, truth, real, kExact, part("logical"), 0, or)                               \
  B(xor, xor_, anyValue, truth, real, kExact, part("logical"), 0, xor)                            \
  U(not, not_, anyValue, truth, real, kExact, part("logical"), 0, not )                           \
  U(isnan, isnan, anyValue, test, real, kExact, part("tests"), 0, isnan)                          \
  U(isinf, isinf, anyValue, test, real, kExact, part("tests"), 0, isinf)                          \
  U(isfinite, isfinite, anyValue, test, real, kExact, part("tests"), 0, isfinite)                 \
  U(uminus, uminus, anyValue, ofInput, ofInputs, kExact, part("uminus"), 0, uminus)               \
  U(uplus, uplus, anyValue, ofInput, ofInputs, kExact, part("uplus"), 0, uplus)                   \
  U(abs, abs, anyValue, ofInput, real, kExact, part("abs"), kCxAbs, abs)                          \
  U(sign, sign, anyValue, ofInput, ofInputs, kExact, part("sign"), kCxAbs, sign)                  \
  U(sqrt, sqrt, anyValue, ofInput, ofInputs, kViaDouble, part("sqrt"), kCxAbs, sqrt)              \
  U(exp, exp, anyValue, ofInput, ofInputs, kViaDouble, part("exp") | math("exp"), kCxExp, exp)    \
  U(log, log, anyValue, ofInput, ofInputs, kViaDouble, part("log") | math("log"), kCxLog, log)    \
  U(log2, log2, anyValue, ofInput, ofInputs, kViaDouble, part("logbase") | math("log2"), kCxLog,  \
    log2)                                                                                         \
  U(log10, log10, anyValue, ofInput, ofInputs, kViaDouble, part("logbase") | math("log10"),       \
    kCxLog, log10)                                                                                \
  U(sin, sin, anyValue, ofInput, ofInputs, kViaDouble, part("sin") | math("sin"), kCxTrig, sin)   \
  U(cos, cos, anyValue, ofInput, ofInputs, kViaDouble, part("cos") | math("cos"), kCxTrig, cos)   \
  U(tan, tan, anyValue, ofInput, ofInputs, kViaDouble, part("tan") | math("tan"), kCxTrig, tan)   \
  U(asin, asin, anyValue, ofInput, ofInputs, kViaDouble, part("asin") | math("asin"), kCxRoot,    \
    asin)                                                                                         \
  U(acos, acos, anyValue, ofInput, ofInputs, kViaDouble, part("acos") | math("acos"), kCxRoot,    \
    acos)                                                                                         \
  U(atan, atan, anyValue, ofInput, ofInputs, kViaDouble, part("atan") | math("atan"), kCxLog,     \
    atan)                                                                                         \
  U(sinh, sinh, anyValue, ofInput, ofInputs, kViaDouble, part("sinh") | math("sinh"), kCxTrig,    \
    sinh)                                                                                         \
  U(cosh, cosh, anyValue, ofInput, ofInputs, kViaDouble, part("cosh") | math("cosh"), kCxTrig,    \
    cosh)                                                                                         \
  U(tanh, tanh, anyValue, ofInput, ofInputs, kViaDouble, part("tanh") | math("tanh"), kCxTrig,    \
    tanh)                                                                                         \
  U(floor, floor, anyValue, ofInput, ofInputs, kExact, part("floor"), 0, floor)                   \
  U(ceil, ceil, anyValue, ofInput, ofInputs, kExact, part("ceil"), 0, ceil)                       \
  U(round, round, anyValue, ofInput, ofInputs, kExact, part("round"), 0, round)                   \
  U(fix, fix, anyValue, ofInput, ofInputs, kExact, part("fix"), 0, fix)                           \
  U(real, real, anyValue, ofInput, real, kExact, part("real"), 0, real)                           \
  U(imag, imag, anyValue, ofInput, real, kExact, part("imag"), 0, imag)                           \
  U(conj, conj, anyValue, ofInput, ofInputs, kExact, part("conj"), 0, conj)                       \
  U(angle, angle, anyValue, ofInput, real, kViaDouble, part("angle") | math("atan2"), 0, angle)   \
  U(complex, complex, anyValue, complexPart, swapped, kExact, part("complex"), 0, complex)        \
  B(complex, complex, realValues, complexPart, complex, kExact, part("complex"), 0, complex)
