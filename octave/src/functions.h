// The operations gpufuse fuses: one per Octave operator or function, the names Octave code calls
// them by, and what Octave's messages and the element library call each.
//
//   const gpufuse::FunctionName* f = gpufuse::lookUpFunction ("atan2");  // kAtan2, 2 arguments
//   gpufuse::libName (f->fn);                                          // "atan2", its row's
//   gpufuse::symbol (gpufuse::Fn::kLDivide);                           // ".\\"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gpufuse {

// The operations gpufuse fuses, one per Octave operator or function.
enum class Fn : std::uint8_t {
  kPlus,
  kMinus,
  kTimes,
  kRDivide,
  kLDivide,
  kPower,
  kMTimes,
  kMRDivide,
  kMLDivide,
  kMPower,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAnd,
  kOr,
  kNot,
  kXor,
  kUMinus,
  kUPlus,
  kAbs,
  kSign,
  kSqrt,
  kExp,
  kLog,
  kLog2,
  kLog10,
  kSin,
  kCos,
  kTan,
  kAsin,
  kAcos,
  kAtan,
  kSinh,
  kCosh,
  kTanh,
  kFloor,
  kCeil,
  kRound,
  kFix,
  kReal,
  kImag,
  kConj,
  kAngle,
  kIsNaN,
  kIsInf,
  kIsFinite,
  kMod,
  kRem,
  kAtan2,
  kHypot,
  kMax,
  kMin,
  kComplex,
  kToDouble,
  kToSingle,
  kToInt8,
  kToUInt8,
  kToInt16,
  kToUInt16,
  kToInt32,
  kToUInt32,
  kToInt64,
  kToUInt64,
  kToLogical,
  kGamma,
  kGammaln,
  kErf,
  kErfc,
  kErfinv,
  kErfcinv,
  kLog1p,
  kExpm1,
  kAsinh,
  kAcosh,
  kAtanh,
  kCbrt,
  kSignbit,
  kBitand,
  kBitor,
  kBitxor,
  kBitshift,
  // Octave's m-files, built of the operations above as the installed files compute them.
  kSind,
  kCosd,
  kTand,
  kAsind,
  kAcosd,
  kAtand,
  kDeg2rad,
  kRad2deg,
  kNthroot,
  kRealsqrt,
  kReallog,
  kRealpow,
  kSinc,
  kNextpow2,
  kEps,
  kMerge,
};

// A function name Octave code may call, with the number of arguments gpufuse takes and the
// element library's operation of the same meaning ("" for the conversions, which the lowering
// builds of casts).
struct FunctionName {
  std::string_view name;
  Fn fn;
  int minArgs;
  int maxArgs;
  const char* library;
};

// The function of that name, or null when gpufuse does not fuse it.
const FunctionName* lookUpFunction(std::string_view name);

// The operator as Octave's messages name it.
const char* symbol(Fn fn);

// The element library's operation for an Octave operation of the same meaning: the library column
// of its row ("" for the conversions).
const char* libName(Fn fn);

// Where the table's library column disagrees with the element library's own rows (an operation
// it does not define for those arguments, or a function it names as another's), said in a
// sentence; empty when they agree. Checked when gpufuse is first called.
std::string libraryMismatch();

// Why gpufuse does not fuse a function of Octave's that element-wise code calls (gammainc: the
// element library has no such function); null for a name it does not know of.
const char* notFused(std::string_view name);

// Every name of the table, in its order: what gpufuse ("functions") lists.
std::vector<std::string_view> functionNames();

}  // namespace gpufuse
