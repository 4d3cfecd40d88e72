// Octave's classes of numeric values, what each is called and how the kernel stores it.
//
//   gpufuse::className (gpufuse::Cls::kUInt16);              // "uint16"
//   gpufuse::storageClass (gpufuse::Cls::kChar);             // hvUInt8: char is stored as uint8
//   gpufuse::typeName (gpufuse::Cls::kInt8, false, false);   // "int8 matrix", as Octave's messages
#pragma once

#include <cstdint>
#include <string>

#include "gpucompiler/gpucompiler.hpp"

namespace gpufuse {

// Octave's classes of numeric values.
enum class Cls : std::uint8_t {
  kLogical,
  kChar,
  kDouble,
  kSingle,
  kInt8,
  kUInt8,
  kInt16,
  kUInt16,
  kInt32,
  kUInt32,
  kInt64,
  kUInt64,
};

const char* className(Cls c);
bool isInteger(Cls c);
bool isFloat(Cls c);  // double or single
// The element class a value of the class is stored as in the kernel (char as uint8).
gpucompiler::hvClassID storageClass(Cls c);

// Octave's name of the type of a value, as its messages write it ("int8 matrix", "bool").
std::string typeName(Cls cls, bool complex, bool scalar);

bool isSigned(Cls c);  // int8, int16, int32, int64
bool is64(Cls c);      // int64, uint64
int digits(Cls c);     // bits of the magnitude, as std::numeric_limits<T>::digits
int bytes(Cls c);      // the size of an element of an integer class

}  // namespace gpufuse
